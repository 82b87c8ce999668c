// Theme: the web client's files, served from the theme directory through a
// base-path view, read afresh on every request. A directory opens like a file;
// the front end answers whatever fails with not-found.
//
// Theme holds no mutable state; any number of threads may call it at once.
#pragma once

#include <memory>
#include <string>

#include "platform/fs.h"
#include "veskd/content/provider.h"

namespace veskd {

class Theme : public ThemeProvider {
 public:
  explicit Theme(platform::ViewPtr dir) : dir_(std::move(dir)) {}

  // Nothing to refresh: every file is read when it is asked for.
  void Maintain(platform::Duration) override {}
  // `name` begins with "/"; the view confines it to the theme directory.
  Result<OpenFile> Open(const std::string& name) override;

 private:
  const platform::ViewPtr dir_;
};

std::shared_ptr<Theme> NewTheme(platform::ViewPtr dir);

}  // namespace veskd
