// Editing a paper with the mouse: the selection list that tells which shapes lie under the mouse, so that a
// click selects the shape of the current layer and each double click steps to the next shape at that place.
// The paper's own handlers (draw new shapes of the paper's mode, select, drag the selected shape, delete)
// live in ZRPaperEditing.cpp as members of the paper (ZRPaintPaper.h), which keeps one selection list.
//
// The list holds shapes without owning them; everything that frees shapes clears it first, so it never
// refers to a freed shape.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/vcl/Types.h"

class TZRVirtualPaper;
class TZRPaperPoints;

class TZRSelectionList {
public:
  // The list walks the paper's shapes at every build, so it is made only for a paper (EArgumentException for nil).
  explicit TZRSelectionList(TZRVirtualPaper *AVirtualPaper);
  TZRSelectionList(const TZRSelectionList &) = delete;
  TZRSelectionList &operator=(const TZRSelectionList &) = delete;

  // The shapes of the paper that (AX, AY) hits, in paper order (only those of the paper's mode when the
  // paper selects by kind). False, and the list kept, for the position of the last build or for the same
  // shapes in the same order; otherwise the active entry becomes the paper's selected shape when listed,
  // else the first shape of the current layer, else none.
  bool Build(int32_t AX, int32_t AY);
  // Puts back the list as it was before the last build that changed it (the press it was built for failed).
  void UndoBuild();
  // The builds so far can no longer be undone.
  void DropUndo() { FUndo.Valid = false; }
  // The next entry after the active one (wrapping) that is not the paper's selected shape, unless it is the
  // only entry; nil when empty or when every entry is the selected shape.
  TZRPaperPoints *Next();
  // The entry before the active one (wrapping); nil when empty.
  TZRPaperPoints *Prev();
  void Clear();

  int32_t Count() const { return int32_t(FSelections.size()); }
  int32_t ActiveIndex() const { return FActiveIndex; }
  // The list index error outside 0..Count - 1.
  TZRPaperPoints *GetObjectByIndex(int32_t Index) const;
  const TPoint &PrevBuildCoord() const { return FPrevBuildCoord; }

private:
  std::vector<TZRPaperPoints *> FSelections;
  int32_t FActiveIndex = -1;
  TZRVirtualPaper *FVirtualPaper;
  TPoint FPrevBuildCoord{-1, -1};
  // The list before the last build that changed it, while UndoBuild may still want it.
  struct TUndo {
    bool Valid = false;
    bool KeptEntries = false; // the build found the same shapes and changed only the position
    std::vector<TZRPaperPoints *> Selections;
    int32_t ActiveIndex = -1;
    TPoint PrevBuildCoord{-1, -1};
  } FUndo;
};
