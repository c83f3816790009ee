// Named texture pools of the resource manager that several codec instances draw with at once ("PelluxOSD",
// "SimpleMotion<adapter>"). The resource manager keeps one pool per name and frees it on request; a detector
// of one instance asking it to go while the infos of another still take textures from it would pull the
// pool from under them. Each user holds a TZRTexturePoolUse instead: the pool is made with the first use of
// its name and destroyed when the last use of that name ends.
//
// The counts are process-wide and locked; users are detectors and infos on any rendering thread.
#pragma once
#include <string>

class TZRTexturePool;

class TZRTexturePoolUse {
public:
  // Counts one use of AName and makes the pool when a resource manager exists.
  explicit TZRTexturePoolUse(std::string AName);
  // The last use of the name destroys its pool (when a resource manager still exists).
  ~TZRTexturePoolUse();
  TZRTexturePoolUse(const TZRTexturePoolUse &) = delete;
  TZRTexturePoolUse &operator=(const TZRTexturePoolUse &) = delete;

  const std::string &Name() const { return FName; }
  // The pool, looked up by name (made again when missing); nil without a resource manager.
  TZRTexturePool *Pool() const;

private:
  std::string FName;
};

// The number of live uses of AName (for tests).
int32_t TexturePoolUseCount(const std::string &AName);
