// Reading the multiple-export descriptor and keeping its file names inside its folder.
#include "viewer/ZRExportDescriptor.h"

#include <cctype>

#include "platform/win/DebugOutput.h"
#include "viewer/ZRFileAccess.h"

// The extension starts at the last dot, and that dot must come after the last "/": "/a.zrv/list"
// has its dot in a folder name and answers false. "Clip.ZRV" is accepted, "a.zrv.bak" is not.
bool IsExportDescriptorFile(std::string_view AFileName) {
  const size_t slash = AFileName.find_last_of('/');
  const size_t dot = AFileName.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string ext(AFileName.substr(dot));
  // tolower is undefined for negative values, so each char goes through unsigned char first; a
  // UTF-8 byte may be negative as a plain char.
  for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".zrv";
}

// Tests the text of the name alone, without touching the disk. An empty name passes, so
// ReadExportDescriptor sorts those out before it asks here.
bool IsSafeExportFileName(std::string_view AName) {
  if (!AName.empty() && (AName[0] == '/' || AName[0] == '\\')) return false;
  // A drive letter ("c:...") is absolute where the descriptor was written.
  if (AName.size() >= 2 && AName[1] == ':' && std::isalpha(static_cast<unsigned char>(AName[0]))) return false;
  // System calls that take a C string stop at the first NUL, so a name holding one would be opened
  // as something other than the text checked here.
  if (AName.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // Looks at the name part by part. Only a whole part equal to ".." refuses it: "a/../b" gives
  // "a", then "..", and fails, while "a..b" is one part and passes. After a trailing separator
  // start equals the size, which substr still accepts and answers with an empty part.
  while (start <= AName.size()) {
    const size_t end = AName.find_first_of("/\\", start);
    const std::string_view part = AName.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

namespace {

const char *const NoFilesList = "It has no list of recordings (\"Files\").";
const char *const FilesNotAList = "Its list of recordings (\"Files\") is not a list.";
const char *const FilesListEmpty = "Its list of recordings (\"Files\") is empty.";
const char *const NoEntryNamesAFile = "No entry of its list of recordings (\"Files\") names a file (\"FileName\").";

// The file an entry of "Files" names; "" where it names none.
std::string EntryFileName(IZRData &AFiles, int32_t AIndex) {
  // The type is checked before each read, so an entry of the wrong kind becomes an unnamed one and
  // does not stop the whole descriptor.
  if (AFiles.GetDataType(AIndex) != dtZRData) return std::string();
  ZRPtr<IZRData> entry = AFiles.ReadZRData(AIndex);
  const TZRDataValue *name = entry ? entry->GetValueByName("FileName") : nullptr;
  if (!name) return std::string();
  // A name may be stored as either of two text types, and each is read with the reader for its own
  // type.
  if (name->FType == dtString) return entry->ReadString("FileName", "");
  if (name->FType == dtText) return entry->ReadText("FileName", "");
  return std::string();
}

} // namespace

TZRExportDescriptor ReadExportDescriptor(const ZRPtr<IZRData> &AData) {
  TZRExportDescriptor r;
  if (!AData) {
    r.Lacks = NoFilesList;
    return r;
  }
  // The interval is read before the list is looked at, so a result that carries Lacks still has
  // its times; an absent time reads as 0.
  ZRPtr<IZRData> interval = AData->ReadZRData("Interval");
  r.StartTime = interval->ReadUTCTime("Start", 0);
  r.EndTime = interval->ReadUTCTime("End", 0);
  // Looked up by name and not read as a node, so that a missing list can be told from an empty one
  // and gets its own message.
  const TZRDataValue *list = AData->GetValueByName("Files");
  if (!list) {
    r.Lacks = NoFilesList;
    return r;
  }
  if (list->FType != dtZRData) {
    r.Lacks = FilesNotAList;
    return r;
  }
  ZRPtr<IZRData> files = AData->ReadZRData("Files");
  const int32_t n = files->GetCount();
  // Each entry ends in exactly one place: the Unnamed count, Dropped or Files. Three entries
  // without a name, with "../a" and with "b" give Unnamed 1, Dropped {"../a"} and Files {"b"}.
  for (int32_t i = 0; i < n; ++i) {
    const std::string name = EntryFileName(*files, i);
    if (name.empty()) {
      OutputDebugText("ZRVideoDisplay: descriptor entry " + std::to_string(i) + " names no file");
      ++r.Unnamed;
      continue;
    }
    if (!IsSafeExportFileName(name)) {
      OutputDebugText("ZRVideoDisplay: descriptor file name dropped (absolute or with a \"..\" part): " + name);
      r.Dropped.push_back(name);
      continue;
    }
    r.Files.push_back(name);
  }
  // Set only when neither a usable nor a dropped name was found. Dropped names have their own
  // message, DroppedNamesText. With n = 2 and both entries unnamed, the text is NoEntryNamesAFile,
  // not FilesListEmpty.
  if (r.Files.empty() && r.Dropped.empty()) r.Lacks = n == 0 ? FilesListEmpty : NoEntryNamesAFile;
  return r;
}

TZRExportDescriptor ReadExportDescriptorFile(const std::string &AFileName) {
  return ReadExportDescriptor(NewZRDataFromFile(AFileName));
}

std::string ExportDescriptorFolder(const std::string &AFileName) {
  // The separator stays on, so a name from Files can be appended directly: "/exp/a.zrv" gives
  // "/exp/".
  const size_t slash = AFileName.find_last_of('/');
  return slash == std::string::npos ? std::string() : AFileName.substr(0, slash + 1);
}

std::string DroppedNamesText(const std::string &AFileName, const std::vector<std::string> &ADropped,
                             bool AAllDropped, int32_t AUnnamed) {
  std::string text =
      AAllDropped ? "The export cannot be played:\n" : "Some cameras of the export are left out:\n";
  text += AFileName;
  if (!ADropped.empty()) {
    text += "\nAn export names its files inside its own folder; these names lead outside it:";
    for (const std::string &name : ADropped)
      text += "\n" + name;
  }
  if (AUnnamed > 0)
    text += "\n" + std::to_string(AUnnamed) + (AUnnamed == 1 ? " entry" : " entries") +
            " of its list of recordings (\"Files\") " + (AUnnamed == 1 ? "names" : "name") + " no file.";
  return text;
}

std::string NothingToPlayText(const std::string &AFileName, const std::string &ALacks) {
  return "The export names no recording to play:\n" + AFileName + "\n" + ALacks;
}

namespace {

// The structured-data reader's errors name its own functions; the user is told what they mean.
std::string ReadErrorInWords(const std::string &AError) {
  // Matched on fragments of the reader's message, so a change of its wording makes the raw text
  // come through as it is.
  if (AError.find("CRC error") != std::string::npos)
    return "The file is damaged: its check sum does not match its contents.";
  if (AError.find("Invalid stream format") != std::string::npos)
    return "The file is too short to hold an export descriptor.";
  return AError;
}

} // namespace

std::string UnreadableDescriptorText(const std::string &AFileName, const std::string &AError) {
  // Opens the file again to ask the system first. An empty answer means that it opens for reading,
  // which leaves its contents as the reason.
  std::string why = FileReadProblem(AFileName);
  if (why.empty()) why = "The file is not a readable export descriptor: it is empty, cut short or damaged.";
  return why + "\n" + AFileName + "\n" + ReadErrorInWords(AError);
}
