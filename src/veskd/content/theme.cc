/*
 * Opens theme files and takes the modification time from the open handle, so time and bytes belong
 * to the same file.
 */
#include "veskd/content/theme.h"

namespace veskd {

Result<OpenFile> Theme::Open(const std::string& name) {
  auto f = dir_->Open(name);
  if (!f) return std::unexpected(f.error());
  auto info = (*f)->Stat();
  if (!info) {
    (void)(*f)->Close();
    return std::unexpected(info.error());
  }
  return OpenFile{std::move(*f), info->modTime};
}

std::shared_ptr<Theme> NewTheme(platform::ViewPtr dir) {
  return std::make_shared<Theme>(std::move(dir));
}

}  // namespace veskd
