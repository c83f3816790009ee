#include <gtest/gtest.h>

#include <map>

#include "runtime/ZRExceptions.h"
#include "runtime/ZRSysUtils.h"

namespace {

class TestTable : public TInterfacedObject, public virtual IZRMessageTable {
public:
  ZR_INTERFACE_TABLE(TInterfacedObject, IZRMessageTable)
  std::map<TMessageCode, std::string> Texts;
  bool Fail = false;
  int32_t IndexOfCode(TMessageCode ACode) override {
    if (Fail) throw EInvalidOperation("table broken");
    return Texts.count(ACode) ? ACode : -1;
  }
  std::string TextAt(int32_t AIndex) override { return Texts.at(AIndex); }
};

TEST(MessageTexts, UnknownCodesWithoutTable) {
  SetMessageTable(nullptr);
  EXPECT_EQ(GetMessageText(65549), "[Unknown message (0001000D)]");
  EXPECT_FALSE(MessageExists(65549));
  EXPECT_EQ(ZRException(65549).Message(), "[Unknown message (0001000D)]");
  EXPECT_EQ(ZRException("plain", 12).Message(), "plain");
  EXPECT_EQ(ZRException("plain").MessageCode(), 0);
}

TEST(MessageTexts, TableTextsAndFormatting) {
  auto *raw = new TestTable();
  ZRPtr<IZRMessageTable> table(raw);
  raw->Texts[7] = "Seven %d";
  SetMessageTable(table);
  EXPECT_EQ(ZRException(7, {3}).Message(), "Seven 3");
  EXPECT_EQ(ZRException("ignored", 7, {4}).Message(), "Seven 4");
  EXPECT_EQ(ZRException("Own %s", 8, {std::string("text")}).Message(), "Own text");
  // Formatting that does not fit keeps the text unformatted and never raises.
  EXPECT_EQ(ZRException("Own %d", 8, {std::string("text")}).Message(), "Own %d");
  EXPECT_EQ(GetFormattedMessage(7, {std::string("x")}), "Seven %d");
  raw->Fail = true;
  EXPECT_EQ(GetMessageText(7), "[Unknown message (00000007)]");
  SetMessageTable(nullptr);
}

TEST(MessageTexts, ArgumentsOutliveTheCallersValues) {
  ZRException *e;
  {
    std::u16string s = u"temporary";
    e = new ZRException("%s", 0, {s});
  }
  ASSERT_EQ(e->MessageArgs().size(), 1u);
  EXPECT_EQ(e->MessageArgs()[0].VWStr, u"temporary");
  EXPECT_EQ(e->Message(), "temporary");
  delete e;
}

ZR_DECLARE_EXCEPTION(EZRTestException, ZRException);

TEST(Exceptions, DerivedClassesKeepTheirNames) {
  try {
    throw EZRTestException("derived");
  } catch (const ZRException &e) {
    EXPECT_STREQ(e.ClassName(), "EZRTestException");
    EXPECT_EQ(ExceptionToText(e), "EZRTestException: derived");
  }
}

} // namespace
