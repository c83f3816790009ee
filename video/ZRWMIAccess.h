// Management queries of the local machine, handed to a visitor one result object at a time. The one user is
// the graphics-driver date rule of ZRGPUSupport. This platform has no management service: the access object
// exists only in a program, finds no service there, and every query reports failure without calling the
// visitor; in a library there is no access object at all.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/UTCTime.h"

// An automation value as far as the queries read it: unassigned, Null, or a text.
struct OleVariant {
  enum TKind : uint8_t { vkUnassigned, vkNull, vkText };
  TKind Kind = vkUnassigned;
  std::string Text;

  static OleVariant Null() { return OleVariant{vkNull, {}}; }
  static OleVariant Of(std::string AText) { return OleVariant{vkText, std::move(AText)}; }
  bool IsNull() const { return Kind == vkNull; }
  bool Assigned() const { return Kind != vkUnassigned; }
};

// One result object of a query: its properties by name.
struct TWMIObject {
  std::map<std::string, OleVariant> Properties;
  // The property, or an unassigned value.
  OleVariant Get(const std::string &AName) const;
};

enum TWmiNamespace : uint8_t { nsWmi, nsCmi, nsDefault };

class TZRWMIAccess {
public:
  using TVisitor = std::function<void(const TWMIObject &AItem)>;

  // Connects the locator and the three namespaces; any failure leaves every service unassigned (the object
  // is usable, but its queries fail).
  TZRWMIAccess();

  // False without the process-wide instance or when the namespace's service is unassigned; otherwise
  // every result object goes to the visitor and the answer is True.
  static bool Select(const TVisitor &AVisitor, TWmiNamespace ANamespace, const std::string &AQuery);
  // 0 for Null; otherwise the date and time a management date-time text ("yyyymmddHHMMSS.ffffff+UUU")
  // names, as written. A text that is no such date-time gives 0.
  static TDateTime VarDateTimeNull(const OleVariant &ADateTime);

  // The unit's start-up: the instance is made only in a program (AIsLibrary False). Counted.
  static void InitUnit(bool AIsLibrary);
  static void DoneUnit();
  static bool HasInstance();

  bool HasLocator() const { return FLocator.Assigned(); }

private:
  bool Query(const TVisitor &AVisitor, TWmiNamespace ANamespace, const std::string &AQuery);

  OleVariant FLocator, FWmiService, FCmiService, FDefaultService;
};
