#pragma once

#include <string>

#include "support/error/app_error.h"

namespace quillmere {

struct NodelocalCollection {
  std::string uri;            // "nodelocal://1/" + path
  std::string relative_path;  // below the node's external storage directory
};

// Accepts a relative path or a nodelocal://1/ URI whose segments are plain names: no empty
// segment, no "." or "..", no white space, control or shell-special character (the path also
// lands in a container path and an rm -rf there). Throws `kind` "Invalid CockroachDB collection ...".
NodelocalCollection parse_nodelocal_collection(const std::string& collection, AppErrorKind kind);

}  // namespace quillmere
