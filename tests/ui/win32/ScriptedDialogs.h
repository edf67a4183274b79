/*
 * Records every dialog call in `boxes` in the order of the calls, and answers questions from the
 * front of a queue that the test fills beforehand. Constructing a DialogScript puts such an object
 * in place of the current dialogs; the test reads records and sets answers through its `->`, and
 * its destructor hands the previous dialogs back. A test therefore creates it before the window
 * whose boxes it wants to catch.
 */
#pragma once
// Dialogs that answer from a script and record what was asked, so that the
// Win32 window's tests never block on a modal box.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/widgets/win32/Dialogs.h"

namespace kimset::test {

struct AskedBox {
    std::wstring kind, title, text;
};

class ScriptedDialogs final : public widgets::win32::Dialogs {
  public:
    std::vector<AskedBox> boxes;
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<std::wstring>> directoryAnswers;
    POINT chooserTopLeft{};

    void information(HWND, const std::wstring& title, const std::wstring& text) override {
        boxes.push_back({L"information", title, text});
    }
    void error(HWND, const std::wstring& title, const std::wstring& text) override {
        boxes.push_back({L"error", title, text});
    }
    bool confirm(HWND, const std::wstring& title, const std::wstring& text) override {
        boxes.push_back({L"confirm", title, text});
        // Without a scripted answer the question counts as declined. The front is read before the
        // pop, so each call uses up one answer.
        const bool answer = !confirmAnswers.empty() && confirmAnswers.front();
        if (!confirmAnswers.empty()) confirmAnswers.pop_front();
        return answer;
    }
    std::optional<std::wstring> chooseDirectory(HWND, const std::wstring& prompt,
                                                const std::wstring& start,
                                                const POINT& topLeft) override {
        boxes.push_back({L"chooser", prompt, start});
        chooserTopLeft = topLeft;
        // Stays empty when no answer is queued, which the caller sees just like a scripted
        // `std::nullopt`: a cancelled chooser.
        std::optional<std::wstring> answer;
        if (!directoryAnswers.empty()) {
            answer = directoryAnswers.front();
            directoryAnswers.pop_front();
        }
        return answer;
    }
};

// Installs scripted dialogs for the lifetime of the object.
class DialogScript {
  public:
    DialogScript() {
        auto scripted = std::make_unique<ScriptedDialogs>();
        // Taken before the move below, which leaves `scripted` empty; ownership goes to `install`,
        // and this pointer only observes.
        m_dialogs = scripted.get();
        m_previous = widgets::win32::Dialogs::install(std::move(scripted));
    }
    ~DialogScript() { widgets::win32::Dialogs::install(std::move(m_previous)); }
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;
    ScriptedDialogs* operator->() { return m_dialogs; }

  private:
    ScriptedDialogs* m_dialogs;
    std::unique_ptr<widgets::win32::Dialogs> m_previous;
};

}  // namespace kimset::test
