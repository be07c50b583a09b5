#pragma once

namespace quillmere {

// The Redis-only operations (key browsing and editing, publish and subscribe, the console). Only
// the Redis provider implements it and hands it out through `DatabaseProvider::as_redis_extension`
// as a view of itself; callers use it under the same provider lock as the provider.
class RedisExtension {
 public:
  virtual ~RedisExtension() = default;

 protected:
  RedisExtension() = default;
  RedisExtension(const RedisExtension&) = default;
  RedisExtension& operator=(const RedisExtension&) = default;
};

}  // namespace quillmere
