// The rows of a nil-argument table: one public entry given a nil where it takes an interface, an object or a
// procedure, and what that nil must do there: either the meaning it has (the row's own checks, no error) or a
// refusal with a clear message before anything changes (the row's checks after the refusal stay in Call).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win/SysUtils.h"

namespace nil_rows {

struct TRow {
  const char *Entry;
  const char *Nil;
  std::function<void()> Call; // does the call and checks what the nil means
  std::string Error;          // the text of the refusal, else empty
};

// Refusals are EArgumentException unless a unit names its own exception class for them.
template <class E = EArgumentException> void RunRows(const std::vector<TRow> &ARows) {
  for (const TRow &r : ARows) {
    SCOPED_TRACE(std::string(r.Entry) + " with a nil " + r.Nil);
    if (r.Error.empty()) {
      EXPECT_NO_THROW(r.Call());
      continue;
    }
    try {
      r.Call();
      ADD_FAILURE() << "no error, expected \"" << r.Error << "\"";
    } catch (const E &e) {
      EXPECT_EQ(e.Message(), r.Error);
    }
  }
}

} // namespace nil_rows
