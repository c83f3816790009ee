#include "video/ZRWMIAccess.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "runtime/ZRSysUtils.h"

namespace {

std::mutex gUnitLock;
int gUnitCount = 0;
std::unique_ptr<TZRWMIAccess> gInstance;

// Days from 1899-12-30 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569; // 1970-01-01 is day 25569
}

int DaysInMonth(int AYear, int AMonth) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
  return AMonth == 2 && leap ? 29 : days[AMonth - 1];
}

bool Digits(const std::string &AText, size_t AAt, size_t ACount, int &AValue) {
  if (AText.size() < AAt + ACount) return false;
  AValue = 0;
  for (size_t i = AAt; i < AAt + ACount; ++i) {
    if (!isdigit(static_cast<unsigned char>(AText[i]))) return false;
    AValue = AValue * 10 + (AText[i] - '0');
  }
  return true;
}

} // namespace

OleVariant TWMIObject::Get(const std::string &AName) const {
  auto it = Properties.find(AName);
  return it != Properties.end() ? it->second : OleVariant{};
}

TZRWMIAccess::TZRWMIAccess() {
  // No management service exists here: the locator cannot be created, so every service stays unassigned,
  // as after a failed connection.
  FLocator = FWmiService = FCmiService = FDefaultService = OleVariant{};
}

bool TZRWMIAccess::Select(const TVisitor &AVisitor, TWmiNamespace ANamespace, const std::string &AQuery) {
  std::lock_guard<std::mutex> g(gUnitLock);
  if (!gInstance) return false;
  return gInstance->Query(AVisitor, ANamespace, AQuery);
}

bool TZRWMIAccess::Query(const TVisitor &, TWmiNamespace, const std::string &) {
  // Every service is unassigned on this platform (see the constructor), and a query on an unassigned
  // service fails without visiting anything.
  return false;
}

TDateTime TZRWMIAccess::VarDateTimeNull(const OleVariant &ADateTime) {
  if (ADateTime.Kind != OleVariant::vkText) return 0;
  const std::string &t = ADateTime.Text;
  int y, mo, d, h, mi, s;
  if (!Digits(t, 0, 4, y) || !Digits(t, 4, 2, mo) || !Digits(t, 6, 2, d) || !Digits(t, 8, 2, h) ||
      !Digits(t, 10, 2, mi) || !Digits(t, 12, 2, s))
    return 0;
  // A day the month lacks names no date (it would count on into the next month).
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return 0;
  int micro = 0;
  // A fraction of other than six digits is damage too, and names no date.
  if (t.size() >= 21 && t[14] == '.' && !Digits(t, 15, 6, micro)) return 0;
  const double days = double(DaysFromCivil(y, unsigned(mo), unsigned(d)));
  return days + (h * 3600.0 + mi * 60.0 + s + micro / 1e6) / 86400.0;
}

void TZRWMIAccess::InitUnit(bool AIsLibrary) {
  std::lock_guard<std::mutex> g(gUnitLock);
  if (gUnitCount++ == 0 && !AIsLibrary) gInstance = std::make_unique<TZRWMIAccess>();
}

void TZRWMIAccess::DoneUnit() {
  std::lock_guard<std::mutex> g(gUnitLock);
  if (gUnitCount > 0 && --gUnitCount == 0) gInstance.reset();
}

bool TZRWMIAccess::HasInstance() {
  std::lock_guard<std::mutex> g(gUnitLock);
  return gInstance != nullptr;
}
