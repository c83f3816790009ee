// The nested event loops that run on the GUI thread, counted for the whole process. A modal dialog, a message
// box or a menu shown with exec() runs an event loop of its own, in which whatever the user or a player does
// runs before the code that showed it goes on. A program and the libraries it loads each have their own copy of
// this code (the codec library hides its symbols), but they share one QApplication: the count is kept on that
// object, so a dialog the codec shows counts for the program as its own dialogs do.
//
// GUI thread only (the thread of the QApplication).
#pragma once
#include <functional>

// Held for as long as a nested event loop runs (or code that will run one is on its way).
class TModalLoop {
public:
  TModalLoop();
  ~TModalLoop();
  TModalLoop(const TModalLoop &) = delete;
  TModalLoop &operator=(const TModalLoop &) = delete;
};

// How many TModalLoop of any library of the process are held now.
int ModalLoopsHeld();
// AOnOver runs each time the count goes back to 0, whichever library's loop ended last; one observer per copy
// of this code (a later call replaces it; nil removes it).
void SetModalLoopsOverHandler(std::function<void()> AOnOver);
