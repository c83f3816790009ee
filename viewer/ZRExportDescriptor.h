// The multiple-export descriptor (".zrv"): a checksummed structured-data file naming the exported recordings,
// relative to the descriptor's folder, and the exported interval.
//
// The descriptor is outside input and its names become paths the viewer opens, so a "FileName" that is
// absolute or holds a ".." part ("/" and "\" both count as separators) is dropped with a debug line and
// kept apart, so that the user can be told; a descriptor left without files loads nothing. An entry of "Files"
// that names no file (not a node, no "FileName", a name that is not text or is empty) would open the
// descriptor's folder: it is left out and counted. A descriptor that names no recording at all (no "Files",
// "Files" of another type or empty, or entries that name no file) says what it lacks.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "runtime/data/ZRData.h"

struct TZRExportDescriptor {
  TUTCTime StartTime = 0;
  TUTCTime EndTime = 0;
  std::vector<std::string> Files;   // the usable names, in the descriptor's order
  std::vector<std::string> Dropped; // the names that lead outside the descriptor's folder, in its order
  int32_t Unnamed = 0;              // entries of "Files" that name no file
  // Where nothing is left to play and no name was dropped: what the descriptor lacks, in the user's words.
  std::string Lacks;
};

// True when the extension, lower-cased, is ".zrv".
bool IsExportDescriptorFile(std::string_view AFileName);
// A name that stays inside the descriptor's folder: not absolute, no ".." part.
bool IsSafeExportFileName(std::string_view AName);
// The descriptor's data; the structured-data error of an unreadable file passes to the caller.
TZRExportDescriptor ReadExportDescriptor(const ZRPtr<IZRData> &AData);
TZRExportDescriptor ReadExportDescriptorFile(const std::string &AFileName);
// The descriptor's folder with its trailing separator ("" for a bare name).
std::string ExportDescriptorFolder(const std::string &AFileName);
// What the user is told of the descriptor AFileName's dropped names: which, and why; AAllDropped when
// nothing was left to play. AUnnamed: the entries that name no file, told after the names.
std::string DroppedNamesText(const std::string &AFileName, const std::vector<std::string> &ADropped,
                             bool AAllDropped, int32_t AUnnamed = 0);
// What the user is told of the descriptor AFileName that names no recording to play (ALacks: what it lacks).
std::string NothingToPlayText(const std::string &AFileName, const std::string &ALacks);
// What the user is told of a descriptor that cannot be read: why in the user's words, which file, and the
// reader's AError, in words too where it names the reader's own functions (a check sum that does not match).
std::string UnreadableDescriptorText(const std::string &AFileName, const std::string &AError);
