// Calls on the codec's dialogs and their helpers, chosen by the input, on an offscreen screen:
//   - the interpolator's series (made every way, its count, ends and method set, read, stepped, swapped, reset,
//     animated with an event that reads back, raises or starts the animation again) against a reference
//     computation of each easing curve;
//   - a check-box tree (nodes added, ticked by the user, sorted by header clicks, columns fitted, the helpers'
//     queries) against a model of its nodes, their marks and the propagation of a tick;
//   - the standard dialog's footer (buttons made, moved, re-parented, aligned, spaced, hidden, sized; margins
//     and bevel colours read back from its pixels) against a model of its buttons and their places;
//   - the fade of the dialog (shown, stepped, closed every way, its close asked of a handler that agrees,
//     refuses, raises, asks to close again or ends the dialog; run modally with an answer queued behind it);
//   - the custom render layers picker (names and states set, read back, every line ticked and unticked, run
//     modally and answered Ok or cancelled);
//   - the OSD layers dialog on a node list of the program's or on an OSD node store (its tree against the
//     nodes' IDs, ticks applied, run modally and answered Apply, Ok or Cancel).
//
// Every input starts from fresh objects and leaves none; modal loops are answered by events queued before they
// run; fades are stepped by the program, never waited for.
#include <unistd.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/ui/ZRCustomRenderLayersFrm.h"
#include "codec/ui/ZRInterpolator.h"
#include "codec/ui/ZRPelluxOSDLayersForm.h"
#include "codec/ui/ZRStandardDialog.h"
#include "codec/ui/ZRVirtualTreeUtils.h"
#include "fuzz/calls/CallFuzz.h"
#include "platform/ui/UIDispatcher.h"
#include "runtime/data/ZRData.h"

// A node of a settings list: what the dialog reads and writes of it. Named outside the unnamed namespace, so that
// the node list's members over it are no file's own: the coverage figures match them by their qualified names.
namespace dialog_calls {
struct TListNode {
  bool FVisible = false;
};
} // namespace dialog_calls

namespace {

using namespace callfuzz;
using dialog_calls::TListNode;

constexpr int kMaxCalls = 100;
constexpr int kMaxNodes = 40;
constexpr int kMaxButtons = 8;

TChoices *In = nullptr;
int Depth = 0;

QApplication &App() {
  static int argc = 1;
  static char name[] = "fuzz_calls_dialogs";
  static char *argv[] = {name, nullptr};
  static const bool offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;
  (void)offscreen;
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

void Pump() {
  for (int i = 0; i < 4; ++i)
    QApplication::processEvents();
}

// Layer names as a stream brings them: the dictionary's words, their case changed, and any text.
std::string LayerName() {
  return In->Word({"Persons", "persons", "Cars", "cars", "Zones", "Lines", "Tracks", "Labels", "a", "A", "b", "",
                   "frame_size_x", "Counters"});
}

// ---- Interpolator -----------------------------------------------------------------------------------------

struct TInterpModel {
  int32_t Count = 10;
  double Min = 0, Max = 0;
  int Method = imLinear;
  int32_t Index = 0;
};

int32_t NormalCount(int32_t A) {
  const int64_t a = std::llabs(int64_t(A));
  return a < 2 ? 1 : int32_t(std::min<int64_t>(a, INT32_MAX));
}

// The easing curves in their textbook form: p runs from 0 to 1 over the series.
double Reference(int AMethod, double b, double e, int32_t i, int32_t n) {
  const double c = e - b, p = double(i) / double(n - 1), q = 1 - p;
  switch (AMethod) {
  case imLinear: return b + c * p;
  case imSnap: return e;
  case imQuadraticEaseIn: return b + c * p * p;
  case imQuadraticEaseOut: return b + c * (1 - q * q);
  case imQuadraticEaseInAndOut: return p < 0.5 ? b + 2 * c * p * p : b + c * (1 - 2 * q * q);
  case imCubicEaseIn: return b + c * p * p * p;
  case imCubicEaseOut: return b + c * (1 - q * q * q);
  case imCubicEaseInOut: return p < 0.5 ? b + 4 * c * p * p * p : b + c * (1 - 4 * q * q * q);
  case imQuarticEaseIn: return b + c * p * p * p * p;
  case imExponentialEaseIn: return i == 0 ? b : b + c * std::pow(2.0, 10 * (p - 1));
  case imExponentialEaseOut: return i == n - 1 ? e : b + c * (1 - std::pow(2.0, -10 * p));
  default: return b; // no method: the minimum throughout
  }
}

double ModelValue(const TInterpModel &M, int32_t AIndex) {
  if (M.Count < 2) return M.Max;
  return Reference(M.Method, M.Min, M.Max, std::clamp(AIndex, 0, M.Count - 1), M.Count);
}

bool Near(double A, double B, const TInterpModel &M) {
  // Ends far apart or not finite: the curve's arithmetic is not compared, only its being a number alike.
  if (!std::isfinite(M.Min) || !std::isfinite(M.Max) || std::fabs(M.Min) > 1e12 || std::fabs(M.Max) > 1e12)
    return true;
  return std::fabs(A - B) <= 1e-9 * (std::fabs(M.Min) + std::fabs(M.Max) + 1);
}

bool SameDouble(double A, double B) { return A == B || (std::isnan(A) && std::isnan(B)); }

std::string InterpState(const TZRInterpolator &I) {
  return std::to_string(I.Count()) + "/" + std::to_string(I.Minimum()) + "/" + std::to_string(I.Maximum()) + "/" +
         std::to_string(int(I.InterpolationMethod())) + "/" + std::to_string(I.CurrentIndex());
}

void CheckInterp(const TZRInterpolator &I, const TInterpModel &M) {
  CALLFUZZ_RULE(I.Count() == M.Count, "the count is the one set, its absolute value, at least 1");
  CALLFUZZ_RULE(SameDouble(I.Minimum(), M.Min) && SameDouble(I.Maximum(), M.Max), "the ends are the ones set");
  CALLFUZZ_RULE(int(I.InterpolationMethod()) == M.Method, "the method is the one set");
  CALLFUZZ_RULE(I.CurrentIndex() == M.Index, "the current index moves only by a step or a reset");
  CALLFUZZ_RULE(I.IsFinished() == (M.Count < 2 || M.Index >= M.Count), "finished once the index passed the end");
  CALLFUZZ_RULE(Near(I.GetCurrent(), ModelValue(M, M.Index), M), "the current value is the curve's");
  if (M.Count >= 2 && M.Method <= imExponentialEaseOut && M.Method != imSnap)
    CALLFUZZ_RULE(Near(I.GetValue(INT_MIN), M.Min, M), "a series starts at its minimum");
  if (M.Count >= 2 && M.Method < imNone) CALLFUZZ_RULE(Near(I.GetValue(INT_MAX), M.Max, M), "a series ends at its maximum");
}

double EndValue() {
  return In->Bool() ? double(In->IntIn(-300, 300)) : In->Float();
}

int PickMethod() { return In->EnumValue(imLinear, imNone) & 0xFF; }

struct TInterpWorld {
  std::unique_ptr<TZRInterpolator> I;
  TInterpModel M;
  int Events = 0;
};

void InterpCall(TInterpWorld &W) {
  TZRInterpolator *I = W.I.get();
  TInterpModel &M = W.M;
  const auto state = [&] { return InterpState(*W.I); };
  switch (In->Pick(10)) {
  case 0: {
    const int how = In->Pick(3);
    TInterpModel m;
    int32_t raw = 10;
    if (how == 1) {
      raw = In->IntIn(-20, 40);
      m.Count = NormalCount(raw);
      m.Method = PickMethod();
    } else if (how == 2) {
      m.Min = EndValue();
      m.Max = EndValue();
      raw = In->IntIn(-20, 40);
      m.Count = NormalCount(raw);
      m.Method = PickMethod();
    }
    TTrail::Note("interpolator made, " + std::to_string(how));
    std::unique_ptr<TZRInterpolator> made;
    const TOutcome r = Run(0, [&] {
      if (how == 0) made = std::make_unique<TZRInterpolator>();
      else if (how == 1) made = std::make_unique<TZRInterpolator>(raw, TZRInterpolationMethod(m.Method));
      else made = std::make_unique<TZRInterpolator>(m.Min, m.Max, raw, TZRInterpolationMethod(m.Method));
    });
    CheckExpected("TZRInterpolator()", TExpect::Takes, r);
    W.I = std::move(made);
    W.M = m;
    break;
  }
  case 1: {
    const int32_t v = In->IntIn(-20, 40);
    Checked(*In, "SetCount", TExpect::Takes, state, [&] { I->SetCount(v); });
    M.Count = NormalCount(v);
    break;
  }
  case 2: {
    const double v = EndValue();
    const bool min = In->Bool();
    Checked(*In, min ? "SetMinimum" : "SetMaximum", TExpect::Takes, state,
            [&] { min ? I->SetMinimum(v) : I->SetMaximum(v); });
    (min ? M.Min : M.Max) = v;
    break;
  }
  case 3: {
    const int v = PickMethod();
    Checked(*In, "SetInterpolationMethod", TExpect::Takes, state,
            [&] { I->SetInterpolationMethod(TZRInterpolationMethod(v)); });
    M.Method = v;
    break;
  }
  case 4:
  case 5: {
    const int steps = 1 + In->Pick(12);
    TTrail::Note("GetNext x" + std::to_string(steps));
    for (int s = 0; s < steps; ++s) {
      const double v = I->GetNext();
      CALLFUZZ_RULE(Near(v, ModelValue(M, M.Index), M), "a step answers the value at the index it leaves");
      if (M.Index < M.Count) ++M.Index;
    }
    break;
  }
  case 6: {
    const int32_t at = In->Int();
    TTrail::Note("GetValue " + std::to_string(at));
    CALLFUZZ_RULE(Near(I->GetValue(at), ModelValue(M, at), M), "a value is the curve's at that index, held to the ends");
    break;
  }
  case 7:
    TTrail::Note("Swap");
    I->Swap();
    std::swap(M.Min, M.Max);
    break;
  case 8:
    TTrail::Note("ResetCurrentIndex");
    I->ResetCurrentIndex();
    M.Index = 0;
    break;
  case 9: {
    // Animated on a timer of interval 0, which the event loop runs at each turn: the steps come as the program
    // pumps, never after a wait. Each event sees the index one further than the one before.
    if (M.Count > 64) break;
    const int start = M.Index;
    int seen = 0, reentered = 0;
    int last = M.Index;
    TZRInterpolatorEvent event;
    event = [&, I](TZRInterpolator &AI) {
      CALLFUZZ_RULE(&AI == I, "the event is told its own interpolator");
      ++seen;
      CALLFUZZ_RULE(AI.CurrentIndex() == (last < M.Count ? last + 1 : last), "each step of an animation advances by one");
      last = AI.CurrentIndex();
      if (Depth > 0 || gQuiet) return;
      const TDeed deed = PickDeed(*In);
      TTrail::Note(std::string("  animation event: ") + DeedName(deed));
      RunAsCaller(Depth, [&] {
        if (deed == TDeed::Raise) throw TDeedRaise();
        if (deed == TDeed::ReadBack) (void)AI.GetCurrent();
        if (deed == TDeed::Reenter && reentered < 2) {
          ++reentered;
          AI.StartAnimate(event, 0);
        }
      });
    };
    // Started without a failing allocation: it registers a timer with the widget library, which does not
    // survive one there (its timer list is left damaged).
    TTrail::Note("StartAnimate");
    const TOutcome r = Run(0, [&] { I->StartAnimate(event, 0); });
    CheckExpected("StartAnimate", TExpect::Takes, r);
    // Every animation ends within its steps (a reentered one takes the same steps, on a timer of its own).
    const int bound = 4 * (M.Count + 4);
    for (int turn = 0; turn < bound && !I->IsFinished(); ++turn)
      QApplication::processEvents();
    // The last step runs even when the series was finished already.
    for (int turn = 0; turn < 4 && seen == 0; ++turn)
      QApplication::processEvents();
    CALLFUZZ_RULE(I->IsFinished(), "an animation ends within its steps");
    CALLFUZZ_RULE(seen >= 1 && seen <= std::max(1, M.Count - start) + reentered, "an animation steps as often as its series has values");
    // The series runs to its end; an index already past it stays.
    M.Index = std::max(start, M.Count);
    const int32_t settled = I->CurrentIndex();
    Pump();
    CALLFUZZ_RULE(I->CurrentIndex() == settled, "a finished animation takes no more steps");
    break;
  }
  }
  CheckInterp(*W.I, W.M);
}

// ---- Check-box tree ---------------------------------------------------------------------------------------

struct TNodeModel {
  QTreeWidgetItem *Item;
  int Parent; // -1: top level
  std::vector<int> Children;
  Qt::CheckState State;
  QString Texts[2];
};

struct TTreeWorld {
  std::unique_ptr<QTreeWidget> Tree;
  std::vector<TNodeModel> Nodes;
  std::vector<int> Top;
  int Columns = 1;
  int SortColumn = -1;
  Qt::SortOrder Order = Qt::AscendingOrder;
  bool CheckHandlers = false, Initialised = false;
};

void Preorder(const TTreeWorld &W, const std::vector<int> &AList, std::vector<QTreeWidgetItem *> &AOut) {
  for (int n : AList) {
    AOut.push_back(W.Nodes[size_t(n)].Item);
    Preorder(W, W.Nodes[size_t(n)].Children, AOut);
  }
}

// The children of ANode in AState, each followed by its own gathered the same way.
void ModelChildren(const TTreeWorld &W, int ANode, Qt::CheckState AState, std::vector<int> &AOut) {
  for (int c : W.Nodes[size_t(ANode)].Children)
    if (W.Nodes[size_t(c)].State == AState) {
      AOut.push_back(c);
      ModelChildren(W, c, AState, AOut);
    }
}

// What a user's tick does with the check handlers in place.
void ModelTick(TTreeWorld &W, int ANode, Qt::CheckState AState) {
  TNodeModel &n = W.Nodes[size_t(ANode)];
  if (n.State == AState) return;
  if (!W.CheckHandlers) {
    n.State = AState;
    return;
  }
  Qt::CheckState allowed = AState;
  if (AState == Qt::Unchecked && n.Parent >= 0 && W.Nodes[size_t(n.Parent)].State != Qt::Unchecked)
    allowed = Qt::PartiallyChecked;
  n.State = allowed;
  const bool ticked = allowed != Qt::Unchecked;
  std::vector<int> reached;
  ModelChildren(W, ANode, ticked ? Qt::Unchecked : Qt::PartiallyChecked, reached);
  for (int r : reached)
    W.Nodes[size_t(r)].State = ticked ? Qt::PartiallyChecked : Qt::Unchecked;
}

void ModelSort(TTreeWorld &W, std::vector<int> &AList) {
  const int col = W.SortColumn;
  const auto less = [&](int a, int b) {
    return W.Nodes[size_t(a)].Texts[col].compare(W.Nodes[size_t(b)].Texts[col], Qt::CaseInsensitive) < 0;
  };
  if (W.Order == Qt::AscendingOrder)
    std::stable_sort(AList.begin(), AList.end(), less);
  else
    std::stable_sort(AList.begin(), AList.end(), [&](int a, int b) { return less(b, a); });
  for (int n : AList) ModelSort(W, W.Nodes[size_t(n)].Children);
}

void CheckTree(const TTreeWorld &W) {
  std::vector<QTreeWidgetItem *> expected;
  Preorder(W, W.Top, expected);
  CALLFUZZ_RULE(GetAllNodes(W.Tree.get()) == expected, "every node in tree order, as added and sorted");
  for (size_t i = 0; i < W.Nodes.size(); ++i)
    CALLFUZZ_RULE(W.Nodes[i].Item->checkState(0) == W.Nodes[i].State,
                  "each mark is what the ticks and their propagation made it: node " + std::to_string(i) + " is " +
                      std::to_string(int(W.Nodes[i].Item->checkState(0))) + " where " +
                      std::to_string(int(W.Nodes[i].State)));
}

int PickNode(const TTreeWorld &W) { return In->Pick(int(W.Nodes.size())); }

void TreeCall(TTreeWorld &W) {
  QTreeWidget *tree = W.Tree.get();
  switch (In->Pick(12)) {
  case 0:
  case 1: {
    if (int(W.Nodes.size()) >= kMaxNodes) break;
    const int parent = W.Nodes.empty() || In->Chance(3) ? -1 : PickNode(W);
    const bool checked = In->Bool();
    TNodeModel n{};
    n.Parent = parent;
    n.Texts[0] = QString::fromStdString(LayerName());
    n.Texts[1] = QString::fromStdString(LayerName());
    TTrail::Note("AddCheckNode under " + std::to_string(parent) + " \"" + n.Texts[0].toStdString() + "\"");
    n.Item = AddCheckNode(tree, checked, parent < 0 ? nullptr : W.Nodes[size_t(parent)].Item, n.Texts[0]);
    CALLFUZZ_RULE(n.Item && n.Item->text(0) == n.Texts[0], "a node added shows its text");
    n.Item->setText(1, n.Texts[1]);
    n.State = checked ? Qt::Checked : Qt::Unchecked;
    W.Nodes.push_back(n);
    (parent < 0 ? W.Top : W.Nodes[size_t(parent)].Children).push_back(int(W.Nodes.size()) - 1);
    break;
  }
  case 2:
  case 3: {
    if (W.Nodes.empty()) break;
    const int node = PickNode(W);
    const auto state = Qt::CheckState(In->Pick(3));
    TTrail::Note("user sets node " + std::to_string(node) + " to " + std::to_string(int(state)));
    W.Nodes[size_t(node)].Item->setCheckState(0, state);
    ModelTick(W, node, state);
    break;
  }
  case 4: {
    if (W.Nodes.empty()) break;
    const int node = PickNode(W);
    const auto state = Qt::CheckState(In->Pick(3));
    TTrail::Note("GetChildNodesWithState " + std::to_string(node));
    std::vector<int> want;
    ModelChildren(W, node, state, want);
    std::vector<QTreeWidgetItem *> items;
    for (int w : want) items.push_back(W.Nodes[size_t(w)].Item);
    CALLFUZZ_RULE(GetChildNodesWithState(W.Nodes[size_t(node)].Item, state) == items,
                  "the children in a state, each followed by its own");
    const Qt::CheckState allowed = TZRVirtualTreeEvents::VSTChecking(W.Nodes[size_t(node)].Item, state);
    const int parent = W.Nodes[size_t(node)].Parent;
    const bool mixed = state == Qt::Unchecked && parent >= 0 && W.Nodes[size_t(parent)].State != Qt::Unchecked;
    CALLFUZZ_RULE(allowed == (mixed ? Qt::PartiallyChecked : state), "an untick below a ticked parent becomes mixed");
    break;
  }
  case 5: {
    // A click on a header section: through the header's own signal, or the handler called as the tree would.
    const int32_t column = In->IntIn(-1, W.Columns);
    const bool signal = In->Bool();
    TTrail::Note("header click " + std::to_string(column) + (signal ? " (header)" : ""));
    const bool takes = column >= 0 && column < W.Columns && !tree->isSortingEnabled();
    if (signal) {
      if (!tree->property("korvaneSortHandlers").toBool() && column >= 0) break;
      emit tree->header()->sectionClicked(column);
    } else {
      TZRVirtualTreeEvents::VSTHeaderClick(tree, column);
    }
    if (takes) {
      W.Order = column == W.SortColumn && W.Order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
      W.SortColumn = column;
      ModelSort(W, W.Top);
      CALLFUZZ_RULE(tree->header()->sortIndicatorSection() == column && tree->header()->sortIndicatorOrder() == W.Order,
                    "the header shows the sort column and direction");
    }
    break;
  }
  case 6: {
    if (W.Nodes.empty()) break;
    QTreeWidgetItem *a = W.Nodes[size_t(PickNode(W))].Item, *b = W.Nodes[size_t(PickNode(W))].Item;
    const int col = In->Pick(W.Columns);
    TTrail::Note("VSTCompareNodes, VSTGetHint");
    const int ab = TZRVirtualTreeEvents::VSTCompareNodes(a, b, col), ba = TZRVirtualTreeEvents::VSTCompareNodes(b, a, col);
    CALLFUZZ_RULE((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "a comparison reversed is the opposite");
    CALLFUZZ_RULE(TZRVirtualTreeEvents::VSTCompareNodes(a, a, col) == 0, "a node compares equal to itself");
    if (a->text(col).toLower() == b->text(col).toLower())
      CALLFUZZ_RULE(ab == 0, "texts that differ only by case compare equal");
    const int32_t hintColumn = In->IntIn(-2, W.Columns);
    CALLFUZZ_RULE(TZRVirtualTreeEvents::VSTGetHint(a, hintColumn) == a->text(hintColumn < 0 ? 0 : hintColumn),
                  "the hint of a cell is its text");
    CALLFUZZ_RULE(TZRVirtualTreeEvents::VSTGetHint(nullptr, 0).isEmpty(), "no node, no hint");
    break;
  }
  case 7: {
    const int32_t column = In->IntIn(-2, W.Columns + 1);
    TTrail::Note("SetAutoSizeColumn " + std::to_string(column) + ", FitColumns");
    SetAutoSizeColumn(tree, column);
    CALLFUZZ_RULE(AutoSizeColumn(tree) == column, "the auto-size column is the one set");
    [[fallthrough]];
  }
  case 8: {
    const int how = In->Pick(3);
    TTrail::Note(how == 0 ? "FitColumns" : how == 1 ? "VSTResize" : "VSTUpdating");
    if (how == 0) TZRVirtualTreeEvents::FitColumns(tree);
    else if (how == 1) TZRVirtualTreeEvents::VSTResize(tree);
    else TZRVirtualTreeEvents::VSTUpdating(tree);
    CALLFUZZ_RULE(!ColumnDragged(tree), "no column is dragged without the mouse");
    std::vector<int> widths;
    int others = 0;
    const int a = AutoSizeColumn(tree);
    for (int c = 0; c < W.Columns; ++c) {
      widths.push_back(tree->columnWidth(c));
      if (c != a) others += tree->columnWidth(c);
    }
    // Where the others leave no room, the header keeps the column at a width of its own.
    if (a >= 0 && a < W.Columns && tree->viewport()->width() - others > 2 * tree->header()->minimumSectionSize())
      CALLFUZZ_RULE(tree->columnWidth(a) <= tree->viewport()->width() - others,
                    "the auto-size column takes at most what the others leave: " + std::to_string(tree->columnWidth(a)) +
                        " of " + std::to_string(tree->viewport()->width()) + " with others " + std::to_string(others) +
                        (tree->header()->stretchLastSection() ? ", last stretched" : ""));
    TZRVirtualTreeEvents::FitColumns(tree);
    for (int c = 0; c < W.Columns; ++c)
      CALLFUZZ_RULE(tree->columnWidth(c) == widths[size_t(c)], "fitted columns stay as they are when fitted again");
    break;
  }
  case 9: {
    const uint32_t options = In->Bool() ? In->Byte() & 3 : In->U32();
    const bool plain = In->Bool();
    TTrail::Note(plain ? "InitVirtualTree" : "InitVirtualTreeWithOptions " + std::to_string(options));
    const int32_t before = TextMargin(tree);
    plain ? InitVirtualTree(tree) : InitVirtualTreeWithOptions(tree, options);
    const int32_t margin = W.Columns > 1 ? 2 : 4;
    CALLFUZZ_RULE(TextMargin(tree) == (before < 0 ? margin : before), "a tree drawn by the view gets its text margin once");
    if (!plain && (options & vtoSortHandlers))
      CALLFUZZ_RULE(tree->header()->sectionsClickable(), "a tree with sort handlers takes header clicks");
    if (!plain && (options & vtoResizeHandlers)) SetResizeHandlers(tree);
    W.Initialised = true;
    break;
  }
  case 10: {
    TTrail::Note("SetCheckHandlers");
    SetCheckHandlers(tree);
    W.CheckHandlers = true;
    break;
  }
  case 11: {
    const int w = In->IntIn(0, 600), h = In->IntIn(0, 400);
    TTrail::Note("tree resized " + std::to_string(w) + "x" + std::to_string(h));
    tree->resize(std::clamp(w, 0, 2000), std::clamp(h, 0, 2000));
    Pump();
    break;
  }
  }
  CheckTree(W);
}

// ---- Footer and the standard dialog -------------------------------------------------------------------------

struct TDialogWorld {
  std::unique_ptr<TZRStandardDialog> Dlg;
  // Every button made; those without a parent are the program's to free.
  std::vector<QPointer<TZRFooterBtn>> Buttons;
  // The footer's buttons in its order.
  std::vector<TZRFooterBtn *> Order;
  std::vector<int32_t> Stored; // the index a button keeps while outside a footer, by Buttons' place
  int32_t Margin = 8;
  // The close handler: 0 none, 1 yes, 2 no, 3 no then yes, 4 raises, 5 asks to close again, 6 ends the dialog.
  int Handler = 0;
  int Asked = 0;
  bool StatusBar = false, EverShown = false;
};

int ButtonSlot(const TDialogWorld &W, TZRFooterBtn *AButton) {
  for (size_t i = 0; i < W.Buttons.size(); ++i)
    if (W.Buttons[i] == AButton) return int(i);
  return -1;
}

void CheckFooter(const TDialogWorld &W) {
  TZRFooter *f = W.Dlg->Footer();
  CALLFUZZ_RULE(f->Buttons() == W.Order, "the footer's buttons in the order they were put there");
  CALLFUZZ_RULE(f->Margin() == W.Margin, "the margin is the one set");
  // A hidden footer places its buttons when it shows (a hidden button's resize is told then).
  const bool placed = f->isVisible();
  std::vector<TZRFooterButtonShape> shapes;
  for (TZRFooterBtn *b : W.Order)
    shapes.push_back({b->width(), b->Alignment(), b->SpaceInterval(), !b->isHidden()});
  for (size_t i = 0; i < W.Order.size(); ++i) {
    TZRFooterBtn *b = W.Order[i];
    CALLFUZZ_RULE(b->Footer() == f && b->parentWidget() == f, "a button of the footer is its child");
    CALLFUZZ_RULE(b->ButtonIndex() == int32_t(i), "a button's index is its place in the footer");
    if (placed)
      // The place its peers give it, held to the widget coordinate range.
      CALLFUZZ_RULE(b->x() == std::clamp<int32_t>(FooterButtonLeft(shapes, i, f->width(), W.Margin),
                                                  -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) &&
                        b->y() == (f->height() - b->height()) / 2,
                    "each button stands where its peers put it");
  }
  if (!placed) shapes.clear();
  // The last visible button of the right and the first of the left keep the margin from their edge (in 64 bits:
  // any margin may be set), held to the widget coordinate range as every place is.
  const auto held = [](int64_t AX) { return std::clamp<int64_t>(AX, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
  for (size_t i = shapes.size(); i-- > 0;)
    if (shapes[i].Visible && shapes[i].Alignment == TZRFooterAlignment::Right) {
      CALLFUZZ_RULE(W.Order[i]->x() == held(int64_t(f->width()) - W.Margin - W.Order[i]->width()),
                    "the rightmost button keeps the margin");
      break;
    }
  for (size_t i = 0; i < shapes.size(); ++i)
    if (shapes[i].Visible && shapes[i].Alignment == TZRFooterAlignment::Left) {
      CALLFUZZ_RULE(W.Order[i]->x() == held(W.Margin), "the leftmost button keeps the margin");
      break;
    }
  for (size_t i = 0; i < W.Buttons.size(); ++i) {
    TZRFooterBtn *b = W.Buttons[i];
    if (!b || std::find(W.Order.begin(), W.Order.end(), b) != W.Order.end()) continue;
    CALLFUZZ_RULE(b->Footer() == nullptr, "a button out of the footer has none");
    CALLFUZZ_RULE(b->ButtonIndex() == W.Stored[i], "a button out of a footer keeps the index given it");
  }
}

TZRFooterBtn *PickButton(TDialogWorld &W) {
  std::vector<TZRFooterBtn *> alive;
  for (auto &b : W.Buttons)
    if (b) alive.push_back(b);
  return alive.empty() ? nullptr : alive[size_t(In->Pick(int(alive.size())))];
}

void FooterCall(TDialogWorld &W) {
  TZRFooter *f = W.Dlg->Footer();
  switch (In->Pick(9)) {
  case 0: {
    if (int(W.Buttons.size()) >= kMaxButtons) break;
    const bool inFooter = In->Bool();
    TTrail::Note(std::string("footer button made") + (inFooter ? " in the footer" : ""));
    auto *b = new TZRFooterBtn(QString::fromStdString(LayerName()), inFooter ? f : nullptr);
    W.Buttons.emplace_back(b);
    W.Stored.push_back(0);
    if (inFooter) W.Order.push_back(b);
    CALLFUZZ_RULE(b->width() == 74 && b->height() == 23 && b->Alignment() == TZRFooterAlignment::Right &&
                      b->SpaceInterval() == 6,
                  "a new button is 74 x 23, right-aligned, spaced 6");
    break;
  }
  case 1: {
    TZRFooterBtn *b = PickButton(W);
    if (!b) break;
    const int where = In->Pick(4);
    TZRFooterBtn *other = PickButton(W);
    QWidget *target = where == 0 ? static_cast<QWidget *>(f) : where == 1 ? other : where == 2 ? W.Dlg->ClientArea() : nullptr;
    TTrail::Note("SetParent " + std::to_string(where));
    // A footer button hands the button on to its own parent; a footer takes it among its buttons.
    QWidget *to = where == 1 && other ? other->parentWidget() : target;
    b->SetParent(target);
    const bool toFooter = to == f;
    const auto it = std::find(W.Order.begin(), W.Order.end(), b);
    if (toFooter && it == W.Order.end()) W.Order.push_back(b);
    if (!toFooter && it != W.Order.end()) W.Order.erase(it);
    CALLFUZZ_RULE(b->parentWidget() == to, "a button goes where it was put");
    break;
  }
  case 2: {
    TZRFooterBtn *b = PickButton(W);
    if (!b) break;
    const int32_t index = In->IntIn(-2, int32_t(W.Order.size()) + 2);
    TTrail::Note("SetButtonIndex " + std::to_string(index));
    b->SetButtonIndex(index);
    const auto it = std::find(W.Order.begin(), W.Order.end(), b);
    if (it != W.Order.end()) {
      W.Order.erase(it);
      W.Order.insert(W.Order.begin() + std::clamp<int32_t>(index, 0, int32_t(W.Order.size())), b);
    }
    W.Stored[size_t(ButtonSlot(W, b))] = it != W.Order.end() ? b->ButtonIndex() : index;
    break;
  }
  case 3: {
    TZRFooterBtn *b = PickButton(W);
    if (!b) break;
    const auto a = TZRFooterAlignment(In->Pick(3));
    const int32_t space = In->IntIn(-8, 30);
    TTrail::Note("SetAlignment, SetSpaceInterval " + std::to_string(space));
    b->SetAlignment(a);
    b->SetSpaceInterval(space);
    CALLFUZZ_RULE(b->Alignment() == a && b->SpaceInterval() == space, "a button keeps its alignment and spacing");
    break;
  }
  case 4: {
    TZRFooterBtn *b = PickButton(W);
    if (!b) break;
    const int how = In->Pick(3);
    TTrail::Note(how == 0 ? "button hidden" : how == 1 ? "button shown" : "button resized");
    if (how == 0) b->hide();
    else if (how == 1) b->show();
    // A size Qt holds (a widget without limits of its own takes any size, and its rectangle's far edge then
    // overflows inside Qt): this is the program's own call on the button, not the footer's.
    else b->resize(1 + In->Pick(120), 1 + In->Pick(40));
    break;
  }
  case 5: {
    W.Margin = In->IntIn(-8, 40);
    TTrail::Note("SetMargin " + std::to_string(W.Margin));
    f->SetMargin(W.Margin);
    break;
  }
  case 6: {
    TZRFooterBtn *b = PickButton(W);
    if (!b) break;
    const bool remove = In->Bool();
    const int32_t index = In->IntIn(-2, int32_t(W.Order.size()) + 2);
    TTrail::Note(remove ? "RemoveButton" : "MoveButton " + std::to_string(index));
    const auto it = std::find(W.Order.begin(), W.Order.end(), b);
    if (remove) {
      if (it == W.Order.end()) break; // a button of no footer has none to leave
      f->RemoveButton(b);
      W.Order.erase(it);
    } else {
      f->MoveButton(b, index);
      if (it != W.Order.end()) {
        W.Order.erase(it);
        W.Order.insert(W.Order.begin() + std::clamp<int32_t>(index, 0, int32_t(W.Order.size())), b);
      }
    }
    break;
  }
  case 7: {
    TZRFooterBtn *b = PickButton(W);
    if (!b) break;
    TTrail::Note("button freed");
    const auto it = std::find(W.Order.begin(), W.Order.end(), b);
    if (it != W.Order.end()) W.Order.erase(it);
    delete b;
    break;
  }
  case 8: {
    // The bevel: two lines of its colours along the top, read back from the footer's pixels where no button
    // covers them.
    const QColor c1 = QColor::fromRgb(In->U32() & 0xFFFFFF), c2 = QColor::fromRgb(In->U32() & 0xFFFFFF);
    const bool visible = In->Chance(4) ? false : true;
    TTrail::Note("bevel colours" + std::string(visible ? "" : ", hidden"));
    f->SetBevelColor1(c1);
    f->SetBevelColor2(c2);
    f->SetBevelVisible(visible);
    CALLFUZZ_RULE(f->BevelColor1() == c1 && f->BevelColor2() == c2 && f->BevelVisible() == visible,
                  "the bevel's colours and visibility are the ones set");
    if (f->width() < 2 || !visible) break;
    const QImage shot = f->grab().toImage();
    for (int x = 0; x < shot.width() && x < f->width(); x += std::max(1, f->width() / 7)) {
      bool covered = false;
      for (TZRFooterBtn *b : W.Order)
        if (!b->isHidden() && b->geometry().adjusted(-1, -1, 1, 1).contains(x, 1)) covered = true;
      if (covered) continue;
      CALLFUZZ_RULE(QColor(shot.pixel(x, 0)).rgb() == c1.rgb() && QColor(shot.pixel(x, 1)).rgb() == c2.rgb(),
                    "the bevel's two lines show its colours");
      break;
    }
    break;
  }
  }
  CheckFooter(W);
}

// The close handler of the dialog, as the input set it.
bool AskClose(TDialogWorld &W) {
  ++W.Asked;
  switch (W.Handler) {
  case 1: return true;
  case 3: return W.Asked > 1;
  case 4: throw TDeedRaise();
  case 5:
    W.Dlg->done(7); // a close asked for inside the question is not one of its own
    return true;
  case 6:
    TTrail::Note("  the close handler ends the dialog");
    W.Dlg.reset();
    return true;
  default: return false;
  }
}

void RunFade(TZRFadeInOutForm *AForm, QPointer<TZRFadeInOutForm> AAlive, int ASteps) {
  for (int s = 0; s < ASteps && AAlive && AForm->Animator(); ++s) {
    const int before = AForm->Animator()->CurrentOpacity();
    IZRFormAnimator *a = AForm->Animator();
    // A form that fades out is disabled until it has gone.
    const bool out = !AForm->isEnabled();
    a->RunNextPhase();
    if (!AAlive || AForm->Animator() != a) break;
    const int after = a->CurrentOpacity();
    CALLFUZZ_RULE(out ? after <= before : after >= before, "a fade-in rises, a fade-out falls");
    CALLFUZZ_RULE(after >= 0 && after <= 255, "an opacity is 0 .. 255");
  }
}

void DialogCall(TDialogWorld &W) {
  TZRStandardDialog *d = W.Dlg.get();
  const QPointer<TZRFadeInOutForm> alive(d);
  switch (In->Pick(8)) {
  case 0: {
    TTrail::Note("dialog shown");
    W.EverShown = true;
    const bool fade = d->FadeActive(), wasVisible = d->isVisible();
    d->show();
    if (!alive) break;
    CALLFUZZ_RULE(d->isVisible(), "a dialog shown is visible");
    if (!wasVisible && fade && d->isEnabled())
      CALLFUZZ_RULE(d->Animator() && d->Animator()->CurrentOpacity() == 0, "a dialog shown fades in from transparent");
    if (W.StatusBar) {
      auto *box = static_cast<QVBoxLayout *>(d->layout());
      auto *bar = d->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly);
      CALLFUZZ_RULE(box->indexOf(bar) > box->indexOf(d->Footer()), "a status bar of the dialog goes below its footer");
    }
    break;
  }
  case 1: {
    const int steps = 1 + In->Pick(16);
    TTrail::Note("fade stepped x" + std::to_string(steps));
    const bool fadingOut = d->Animator() && !d->isEnabled();
    const int32_t result = d->SavedModalResult();
    RunFade(d, alive, steps);
    if (!alive) break;
    if (fadingOut && !d->Animator()) {
      CALLFUZZ_RULE(!d->isVisible() && d->result() == result, "a fade-out ends with the close it was started for");
    }
    break;
  }
  case 2: {
    const int how = In->Pick(4);
    const int32_t r = how == 0 ? In->IntIn(-2, 9) : how == 1 ? QDialog::Accepted : 0;
    TTrail::Note(how == 0 ? "done " + std::to_string(r) : how == 1 ? "accept" : how == 2 ? "reject" : "close");
    const bool visible = d->isVisible(), fade = d->FadeActive();
    const bool fading = d->Animator() && !d->isEnabled();
    const int32_t kept = d->SavedModalResult();
    W.Asked = 0;
    if (how == 0) d->done(r);
    else if (how == 1) d->accept();
    else if (how == 2) d->reject();
    else d->close();
    if (!alive) break;
    const bool refused = W.Handler == 2 || W.Handler == 4 || (W.Handler == 3 && W.Asked == 1) ||
                         (W.Handler == 5 && false);
    if (W.Asked > 0 && refused) {
      CALLFUZZ_RULE(d->isVisible() == visible, "a refused close leaves the dialog as it was");
      break;
    }
    if (!visible) {
      CALLFUZZ_RULE(!d->isVisible(), "a dialog not shown stays hidden");
    } else if (fade) {
      CALLFUZZ_RULE(d->isVisible() && d->Animator() && !d->isEnabled(), "a close fades the dialog out first");
      CALLFUZZ_RULE(d->SavedModalResult() == (fading ? kept : r), "the fade keeps the first close's result");
    } else {
      CALLFUZZ_RULE(!d->isVisible() && d->result() == r, "without a fade a close closes at once");
    }
    break;
  }
  case 3: {
    const bool on = In->Bool();
    TTrail::Note(std::string("SetFadeActive ") + (on ? "on" : "off"));
    const bool fadingOut = d->Animator() && !d->isEnabled();
    const bool changes = on != d->FadeActive();
    const int32_t kept = d->SavedModalResult();
    d->SetFadeActive(on);
    if (!alive) break;
    CALLFUZZ_RULE(d->FadeActive() == on, "the fade is on as set");
    if (changes) {
      CALLFUZZ_RULE(!d->Animator(), "a fade switched drops the running one");
      if (fadingOut) CALLFUZZ_RULE(!d->isVisible() && d->result() == kept, "a fade-out cut short closes with its result");
    }
    break;
  }
  case 4: {
    W.Handler = In->Pick(7);
    TTrail::Note("close handler " + std::to_string(W.Handler));
    if (W.Handler == 0)
      d->OnCloseQuery = nullptr;
    else
      d->OnCloseQuery = [&W] { return AskClose(W); };
    break;
  }
  case 5: {
    // Run modally: the answer is queued before the loop runs, as the window system queues a click, and the
    // fade-out it starts is stepped by the same queued call until the form has gone.
    const int32_t r = In->IntIn(1, 9);
    const int how = In->Pick(3);
    // A handler that never agrees would keep the loop open for good: the user's answer is agreed to at
    // once or at its second asking.
    if (W.Handler == 2 || W.Handler >= 4) W.Handler = In->Bool() ? 1 : 3;
    if (W.Handler) d->OnCloseQuery = [&W] { return AskClose(W); };
    W.EverShown = true;
    TTrail::Note("exec, answered " + std::to_string(r) + " by " + std::to_string(how));
    W.Asked = 0;
    int answers = 0;
    std::function<void()> answer;
    answer = [&, d] {
      if (!alive || !d->isVisible() || ++answers > 4) return;
      if (how == 2 && answers == 1 && d->FadeActive()) {
        d->done(r);
        if (alive) d->SetFadeActive(false);
      } else {
        d->done(r);
      }
      RunFade(d, alive, 64);
      if (alive && d->isVisible()) QTimer::singleShot(0, d, answer);
    };
    QTimer::singleShot(0, d, answer);
    const int got = d->exec();
    if (!alive) break;
    CALLFUZZ_RULE(got == r, "exec answers the close that ended it");
    CALLFUZZ_RULE(!d->isVisible() && !d->Animator(), "after exec the dialog has gone and faded");
    if (how == 2 && !d->FadeActive()) d->SetFadeActive(true);
    break;
  }
  case 6: {
    TTrail::Note("parts of the standard dialog");
    CALLFUZZ_RULE(d->HeaderImage() && d->HeaderImage()->height() == 32 && d->HeaderImage()->parentWidget() == d,
                  "the header picture is 32 high along the top");
    CALLFUZZ_RULE(d->HeaderBackgroundShape() && d->HeaderBackgroundShape()->parentWidget() == d->HeaderImage() &&
                      d->HeaderBackgroundShape()->size() == QSize(32, 32),
                  "the header's shape is 32 x 32 at its left");
    CALLFUZZ_RULE(d->ClientArea() && d->ClientArea()->parentWidget() == d, "the client area is the dialog's");
    if (!W.StatusBar && !W.EverShown && In->Bool()) {
      auto *bar = new QStatusBar(d);
      static_cast<QVBoxLayout *>(d->layout())->insertWidget(0, bar);
      W.StatusBar = true;
    }
    break;
  }
  default:
    FooterCall(W);
    return;
  }
  if (W.Dlg) CheckFooter(W);
}

// ---- Custom render layers ---------------------------------------------------------------------------------

TZRNameStates PickStates() {
  TZRNameStates states;
  const int n = In->Pick(9);
  for (int i = 0; i < n; ++i) {
    std::string name = In->Bool() ? LayerName() : In->Text(12);
    if (In->Chance(4)) name += char(0x80 + In->Pick(0x80)); // a byte of the ANSI code page
    states.emplace_back(std::move(name), In->Bool() ? In->Pick(2) : In->Int());
  }
  return states;
}

TZRNameStates Expected(const TZRNameStates &A) {
  TZRNameStates out;
  for (const auto &[n, s] : A) out.emplace_back(n, s == 1 ? 1 : 0);
  return out;
}

std::string StatesText(const TZRNameStates &A) {
  std::string t;
  for (const auto &[n, s] : A) t += n + "=" + std::to_string(s) + ";";
  return t;
}

void LayersCall() {
  TZRNameStates states = PickStates();
  if (In->Bool()) {
    TTrail::Note("custom render layers form: " + StatesText(states));
    TZRCustomRenderLayersForm form;
    form.SetLayers(states);
    TZRNameStates model = Expected(states);
    for (int steps = In->Pick(6); steps > 0; --steps) {
      const int what = In->Pick(4);
      if (what == 0 || what == 1) {
        const bool byClick = In->Bool();
        const int v = what == 0 ? 1 : 0;
        if (byClick) (what == 0 ? form.SelectAllButton() : form.DeselectAllButton())->click();
        else what == 0 ? form.SelectAllButtomClick() : form.DeselectAllButtonClick();
        for (auto &p : model) p.second = v;
      } else if (what == 2 && !model.empty()) {
        const int i = In->Pick(int(model.size()));
        QListWidgetItem *item = form.LayersCheckListBox()->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        model[size_t(i)].second ^= 1;
      } else {
        form.SetLayers(states);
        model = Expected(states);
      }
      TZRNameStates got{{"stale", 5}};
      const TOutcome r = Checked(*In, "GetLayers", TExpect::Takes, [&] { return form.LayersCheckListBox()->count(); },
                                 [&] { form.GetLayers(got); });
      if (r.Raised) continue;
      CALLFUZZ_RULE(got == model, "the layers read back are the names as given and their ticks");
    }
    CALLFUZZ_RULE(form.OkButton() && form.LayersCheckListBox()->count() == int(model.size()), "a line per layer");
    return;
  }
  // The picker, answered Ok or cancelled after ticks a user gives.
  const bool ok = In->Bool();
  const int ticks = In->Pick(3);
  TTrail::Note(std::string("custom render layers picker, ") + (ok ? "Ok" : "cancel") + " after " + std::to_string(ticks));
  const auto model = std::make_shared<TZRNameStates>(Expected(states));
  QTimer::singleShot(0, [ok, ticks, model] {
    auto *form = dynamic_cast<TZRCustomRenderLayersForm *>(QApplication::activeModalWidget());
    if (!form) return;
    if (ticks == 1) {
      form->SelectAllButton()->click();
      for (auto &p : *model) p.second = 1;
    } else if (ticks == 2) {
      form->DeselectAllButton()->click();
      for (auto &p : *model) p.second = 0;
    }
    if (ok) form->OkButton()->click();
    else form->reject();
  });
  const TZRNameStates given = states;
  const std::string title = In->Text(16);
  const bool chosen = ShowCustomRenderLayersQtForm(title, states);
  CALLFUZZ_RULE(chosen == ok, "the picker answers the button pressed");
  CALLFUZZ_RULE(ok ? states == *model : states == given, "Ok gives the ticks; cancel leaves the states");
}

// ---- OSD layers -------------------------------------------------------------------------------------------

// A node list whose reads and writes check that they are made under its lock.
class TNodes final : public IZROSDLayerNodes {
public:
  std::vector<std::pair<std::string, bool>> Nodes;
  int Locks = 0;
  void Lock() override { ++Locks; }
  void Unlock() override {
    CALLFUZZ_RULE(Locks > 0, "a node list is unlocked only when locked");
    --Locks;
  }
  int32_t Count() override {
    Held();
    return int32_t(Nodes.size());
  }
  std::string NodeID(int32_t AIndex) override {
    Held();
    return Nodes.at(size_t(AIndex)).first;
  }
  bool NodeVisible(int32_t AIndex) override {
    Held();
    return Nodes.at(size_t(AIndex)).second;
  }
  void SetNodeVisible(int32_t AIndex, bool AValue) override {
    Held();
    Nodes.at(size_t(AIndex)).second = AValue;
  }

private:
  void Held() const { CALLFUZZ_RULE(Locks > 0, "a node list is read and written under its lock"); }
};


std::string PickID() {
  std::string id = "OSD*";
  const int depth = In->Pick(4);
  for (int i = 0; i < depth; ++i) id += In->Word({"Persons", "Cars", "Zones", "Labels", ""}) + "*";
  if (In->Chance(8)) id = In->Text(20); // a malformed ID
  return id;
}

// The tree the nodes' IDs give: each layer under its parent, made (with the node's tick and ID) by the first
// node that names it.
struct TItemModel {
  std::string Name, ID;
  bool Checked;
  std::vector<int> Children;
};

std::vector<int> ModelTree(const std::vector<std::pair<std::string, bool>> &ANodes, std::vector<TItemModel> &AItems) {
  std::vector<int> top;
  for (const auto &[id, visible] : ANodes) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t star; (star = id.find('*', start)) != std::string::npos; start = star + 1)
      parts.push_back(id.substr(start, star - start));
    parts.push_back(id.substr(start));
    int current = -1;
    for (size_t p = 1; p + 1 < parts.size(); ++p) {
      std::vector<int> &list = current < 0 ? top : AItems[size_t(current)].Children;
      int found = -1;
      for (int c : list)
        if (AItems[size_t(c)].Name == parts[p]) {
          found = c;
          break;
        }
      if (found < 0) {
        AItems.push_back({parts[p], id, visible, {}});
        found = int(AItems.size()) - 1;
        (current < 0 ? top : AItems[size_t(current)].Children).push_back(found);
      }
      current = found;
    }
  }
  return top;
}

void Flatten(const std::vector<TItemModel> &AItems, const std::vector<int> &AList, std::vector<int> &AOut) {
  for (int i : AList) {
    AOut.push_back(i);
    Flatten(AItems, AItems[size_t(i)].Children, AOut);
  }
}

void OSDCall() {
  TNodes nodes;
  for (int n = In->Pick(10); n > 0; --n) nodes.Nodes.emplace_back(PickID(), In->Bool());
  // The dialog reads the program's list, an OSD node store through the store's wrapper, or a keyed list of
  // nodes through the list's wrapper.
  const int kind = In->Pick(3);
  const bool store = kind == 1, keyed = kind == 2;
  // A store may be a detector's settings, whose "Show Layers" handler opens the dialog (posted, modal) over
  // them. Their store holds the first node of each ID.
  const bool detector = store && In->Bool();
  if (detector) {
    std::vector<std::pair<std::string, bool>> first;
    for (const auto &n : nodes.Nodes)
      if (std::none_of(first.begin(), first.end(), [&](const auto &AFirst) { return AFirst.first == n.first; }))
        first.push_back(n);
    nodes.Nodes = std::move(first);
  }
  ZRPtr<TZRPelluxOSDNodeStore> osd(new TZRPelluxOSDNodeStore);
  auto *made = new TZRObjectList<std::string, TListNode *>(otOwner);
  made->SetAllowDuplicates(true);
  ZRPtr<IZRObjectList<std::string, TListNode *>> objects(made);
  for (const auto &[id, visible] : nodes.Nodes) {
    auto node = std::make_unique<TZRPelluxOSDNode>(id, id, true);
    node->SetVisible(visible);
    osd->Add(std::move(node));
    objects->AddObject(id, In->Chance(8) ? nullptr : new TListNode{visible});
  }
  TZRPelluxOSDDisplayDetectorSettings settings;
  if (detector) {
    // The settings read the nodes as they are saved.
    ZRPtr<IZRData> data = NewZRData(), saved = NewZRData();
    for (int32_t i = 0; i < osd->Count(); ++i) saved->AddZRData(osd->Node(i).SaveToZRData());
    data->WriteZRData("Nodes", saved);
    settings.LoadFromZRData(data);
    osd = settings.Nodes();
    CALLFUZZ_RULE(osd->Count() == int32_t(nodes.Nodes.size()), "the settings hold a node per ID");
  }
  TZROSDLayerNodeStore wrapped(osd);
  TZROSDLayerNodeList<TListNode> listed(objects);
  IZROSDLayerNodes *list = store ? static_cast<IZROSDLayerNodes *>(&wrapped) : keyed ? static_cast<IZROSDLayerNodes *>(&listed) : &nodes;
  // A keyed list's entry without a node reads as hidden and takes no tick.
  std::vector<bool> missing(nodes.Nodes.size());
  if (keyed)
    for (size_t i = 0; i < nodes.Nodes.size(); ++i)
      if (!objects->GetObject(int32_t(i))) {
        missing[i] = true;
        nodes.Nodes[i].second = false;
      }
  std::vector<TItemModel> items;
  const std::vector<int> top = ModelTree(nodes.Nodes, items);
  std::vector<int> order;
  Flatten(items, top, order);
  // The ticks the user gives, by place in tree order, and the button that ends it: Ok, Cancel or Escape.
  std::vector<int> flips;
  for (int n = In->Pick(4); n > 0 && !order.empty(); --n) flips.push_back(In->Pick(int(order.size())));
  const int end = In->Pick(4); // 0 Ok, 1 Cancel, 2 Escape, 3 Apply then Cancel
  const bool modal = detector || In->Bool();
  TTrail::Note("OSD layers, " + std::to_string(nodes.Nodes.size()) + " nodes" + (detector ? " in a detector's settings" : store ? " in a store" : keyed ? " in a keyed list" : "") +
               (modal ? ", modal" : "") + ", ends by " + std::to_string(end));
  for (int f : flips) items[size_t(order[size_t(f)])].Checked ^= true;
  // What the nodes become: every item's tick into the first node of its ID, in tree order.
  std::vector<std::pair<std::string, bool>> want = nodes.Nodes;
  if (end == 0 || end == 3)
    for (int i : order)
      for (size_t n = 0; n < want.size(); ++n)
        if (want[n].first == items[size_t(i)].ID) {
          if (!missing[n]) want[n].second = items[size_t(i)].Checked;
          break;
        }
  const auto act = [&](TZRPelluxOSDLayersForm *AForm) {
    std::vector<QTreeWidgetItem *> all = GetAllNodes(AForm->LayersVST());
    CALLFUZZ_RULE(all.size() == order.size(), "a tree item per layer the IDs name");
    for (size_t i = 0; i < all.size() && i < order.size(); ++i)
      CALLFUZZ_RULE(all[i]->text(0) == QString::fromStdString(items[size_t(order[i])].Name),
                    "each layer under its parent in the order the IDs name them");
    for (int f : flips) {
      QTreeWidgetItem *it = all[size_t(f)];
      it->setCheckState(0, it->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    switch (end) {
    case 0: AForm->OkButton()->click(); break;
    case 1: AForm->CancelButton()->click(); break;
    case 2: AForm->reject(); break;
    default:
      AForm->ApplyButton()->click();
      AForm->CancelButton()->click();
      break;
    }
    // The fade-out the close started runs to its end.
    const QPointer<TZRFadeInOutForm> alive(AForm);
    RunFade(AForm, alive, 64);
  };
  if (detector) {
    // The handler posts the dialog: it opens once the UI's jobs run, and its loop has ended before the handler's
    // job returns.
    bool acted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (acted) return;
      if (auto *form = dynamic_cast<TZRPelluxOSDLayersForm *>(QApplication::activeModalWidget())) {
        acted = true;
        act(form);
      }
    });
    poll.start(0);
    OnPelluxOSDShowLayersWindow(&settings);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!acted || QApplication::activeModalWidget()) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      if (std::chrono::steady_clock::now() > deadline)
        Violation(__FILE__, __LINE__, acted ? "the layers dialog of a detector's settings did not close"
                                            : "the layers dialog of a detector's settings did not open");
    }
    poll.stop();
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
  } else if (modal) {
    QTimer::singleShot(0, [&] {
      if (auto *form = dynamic_cast<TZRPelluxOSDLayersForm *>(QApplication::activeModalWidget())) act(form);
    });
    const bool ok = ShowOSDLayersForm(list);
    CALLFUZZ_RULE(ok == (end == 0), "the dialog answers Ok only for Ok");
  } else {
    TZRPelluxOSDLayersForm form;
    form.Init(list);
    form.show();
    RunFade(&form, QPointer<TZRFadeInOutForm>(&form), 64);
    act(&form);
    CALLFUZZ_RULE(!form.isVisible(), "a closed dialog has gone once faded");
    form.Done();
    form.ApplyLayerStates(); // without a list: nothing
  }
  CALLFUZZ_RULE(nodes.Locks == 0, "every lock of the node list is given back");
  std::vector<std::pair<std::string, bool>> got = nodes.Nodes;
  if (keyed) {
    listed.Lock();
    for (int32_t i = 0; i < listed.Count(); ++i) got[size_t(i)] = {listed.NodeID(i), listed.NodeVisible(i)};
    listed.Unlock();
  }
  if (store) {
    std::lock_guard lock(*osd);
    for (int32_t i = 0; i < wrapped.Count(); ++i) got[size_t(i)] = {wrapped.NodeID(i), wrapped.NodeVisible(i)};
  }
  const auto text = [](const std::vector<std::pair<std::string, bool>> &ANodes) {
    std::string t;
    for (const auto &[id, visible] : ANodes) t += "[" + id + "]=" + (visible ? "1 " : "0 ");
    return t;
  };
  CALLFUZZ_RULE(got == want, "the ticks go to the nodes of their IDs on Ok and Apply, and nowhere on Cancel: " +
                                 text(nodes.Nodes) + "-> " + text(got) + "where " + text(want));
}

// The program's buttons without a parent are its own; the others go with the dialog.
void EndDialog(TDialogWorld &W) {
  if (W.Dlg) W.Dlg->OnCloseQuery = nullptr;
  for (auto &b : W.Buttons)
    if (b && !b->parentWidget()) delete b.data();
  W.Dlg.reset();
  for (auto &b : W.Buttons) CALLFUZZ_RULE(!b, "every button went with its dialog or its owner");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  App();
  static const bool once = [] {
    LetOffscreenCountAsDisplay(true);
    return UIAvailable() && IsUIThread();
  }();
  CALLFUZZ_RULE(once, "the program's thread is the UI thread of its application");
  TTrail::Clear();
  ResetBudget();
  TChoices in(AData, ASize);
  In = &in;
  // Once the input's objects are gone no window of theirs is left: dialogs, forms, their buttons made
  // without a parent and the trees.
  TBalance balance;
  balance.Count("top-level windows", [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return int64_t(QApplication::topLevelWidgets().size());
  });
  balance.Start();
  TInterpWorld interp;
  interp.I = std::make_unique<TZRInterpolator>();
  TTreeWorld tree;
  tree.Tree = std::make_unique<QTreeWidget>();
  tree.Columns = 1 + in.Pick(2);
  tree.Tree->setColumnCount(tree.Columns);
  tree.Tree->resize(200, 150);
  tree.Tree->show();
  TDialogWorld dialog;
  dialog.Dlg = std::make_unique<TZRStandardDialog>();
  for (int calls = 0; in.More() && calls < kMaxCalls; ++calls) {
    TTrail::Note("");
    switch (in.Pick(10)) {
    case 0:
    case 1: InterpCall(interp); break;
    case 2:
    case 3:
    case 4: TreeCall(tree); break;
    case 5:
    case 6:
    case 7:
      if (!dialog.Dlg) {
        EndDialog(dialog);
        dialog = TDialogWorld();
        dialog.Dlg = std::make_unique<TZRStandardDialog>();
      }
      DialogCall(dialog);
      break;
    case 8: LayersCall(); break;
    default: OSDCall(); break;
    }
    Pump();
    if (dialog.Dlg) CheckFooter(dialog);
  }
  EndDialog(dialog);
  tree.Tree.reset();
  interp.I.reset();
  Pump();
  balance.Check("once the input's objects are gone");
  In = nullptr;
  return 0;
}
