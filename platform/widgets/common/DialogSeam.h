#pragma once
#include <memory>
#include <optional>
#include <utility>

namespace kimset::widgets {

// The modal boxes and the folder chooser, behind one seam that both windows
// share, each in its toolkit's own types (a parent window, text, a point on
// the screen): the program uses the system's, window tests install answers
// so that nothing ever blocks. Each toolkit defines systemDialogs() beside
// its boxes.
template <class Window, class Text, class Point>
class DialogSeam {
  public:
    virtual ~DialogSeam() = default;

    // A box with a text, no icon and one button "OK".
    virtual void information(Window parent, const Text& title, const Text& text) = 0;
    // A box with an error icon and one button "OK".
    virtual void error(Window parent, const Text& title, const Text& text) = 0;
    // A question with the buttons "OK" and "Abbrechen"; true for OK.
    virtual bool confirm(Window parent, const Text& title, const Text& text) = 0;
    // The folder chooser opening in `start`, with its top-left corner at
    // `topLeft` (screen coordinates, before the work area's rules of
    // WindowPlacement.h); nullopt when cancelled.
    virtual std::optional<Text> chooseDirectory(Window parent, const Text& prompt,
                                                const Text& start, const Point& topLeft) = 0;

    static DialogSeam& instance() {
        std::unique_ptr<DialogSeam>& dialogs = current();
        if (!dialogs) dialogs = systemDialogs();
        return *dialogs;
    }
    // Replaces the dialogs (tests); returns the previous ones.
    static std::unique_ptr<DialogSeam> install(std::unique_ptr<DialogSeam> dialogs) {
        instance();
        std::swap(current(), dialogs);
        return dialogs;
    }

  private:
    static std::unique_ptr<DialogSeam>& current() {
        static std::unique_ptr<DialogSeam> dialogs;
        return dialogs;
    }
    // The system's boxes and chooser.
    static std::unique_ptr<DialogSeam> systemDialogs();
};

}  // namespace kimset::widgets
