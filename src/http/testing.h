// A ResponseWriter that keeps what a handler answered, for tests of handlers
// without a connection. A streamed body is read out at once; an endless one
// is kept. One thread.
#pragma once

#include <memory>
#include <string>

#include "http/http.h"

namespace http {

class RecordingWriter : public ResponseWriter {
 public:
  Fields& Header() override { return header_; }
  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }
  void Write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
  }
  void Stream(std::unique_ptr<BodySource> src) override {
    if (status == 0) status = 200;
    streamed = true;
    char buf[4096];
    while (true) {
      auto n = src->Read(buf, sizeof buf);
      if (!n || *n == 0) {
        streamError = !n;
        break;
      }
      body.append(buf, *n);
    }
    declaredSize = src->Size();
  }
  // An endless body is kept for the test to pull from.
  void Push(std::unique_ptr<PushSource> src) override {
    if (status == 0) status = 200;
    pushed = std::move(src);
  }

  std::string Get(std::string_view name) const {
    auto it = header_.find(name);
    return it == header_.end() ? std::string() : it->value;
  }
  bool Has(std::string_view name) const { return header_.find(name) != header_.end(); }

  int status = 0;
  std::string body;
  bool streamed = false;
  bool streamError = false;
  int64_t declaredSize = -1;
  std::unique_ptr<PushSource> pushed;

 private:
  Fields header_;
};

}  // namespace http
