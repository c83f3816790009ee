#include "analytics/second/ZRSharedTexturePools.h"

#include <map>
#include <mutex>

#include "display/ZRDirectXResourceMgr.h"
#include "runtime/ZRSysUtils.h"

namespace {

std::mutex GUseLock;

std::map<std::string, int32_t> &Uses() {
  static std::map<std::string, int32_t> uses;
  return uses;
}

} // namespace

TZRTexturePoolUse::TZRTexturePoolUse(std::string AName) : FName(std::move(AName)) {
  std::lock_guard g(GUseLock);
  auto it = Uses().try_emplace(FName, 0).first;
  ++it->second;
  // A use whose pool cannot be made is no use: no destructor will give its count back.
  try {
    if (DirectXResourceMgr) DirectXResourceMgr->GetTexturePool(FName);
  } catch (...) {
    if (--it->second > 0) throw;
    // As the last use's end does: a pool the failed call left half made goes too.
    Uses().erase(it);
    try {
      if (DirectXResourceMgr) DirectXResourceMgr->DestroyTexturePool(FName);
    } catch (...) {
      LogCurrentException();
    }
    throw;
  }
}

TZRTexturePoolUse::~TZRTexturePoolUse() {
  std::lock_guard g(GUseLock);
  auto it = Uses().find(FName);
  if (it == Uses().end() || --it->second > 0) return;
  Uses().erase(it);
  try {
    if (DirectXResourceMgr) DirectXResourceMgr->DestroyTexturePool(FName);
  } catch (...) {
    LogCurrentException();
  }
}

TZRTexturePool *TZRTexturePoolUse::Pool() const {
  return DirectXResourceMgr ? DirectXResourceMgr->GetTexturePool(FName) : nullptr;
}

int32_t TexturePoolUseCount(const std::string &AName) {
  std::lock_guard g(GUseLock);
  auto it = Uses().find(AName);
  return it == Uses().end() ? 0 : it->second;
}
