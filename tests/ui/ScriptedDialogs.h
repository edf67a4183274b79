#pragma once
// Dialogs that answer from a script and record what was asked, so that window
// tests never block on a modal box.
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/widgets/qt/Dialogs.h"

namespace kimset::test {

struct AskedBox {
    QString kind, title, text;
};

class ScriptedDialogs final : public widgets::qt::Dialogs {
  public:
    std::vector<AskedBox> boxes;
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<QString>> directoryAnswers;
    QString chooserPrompt, chooserStart;
    QPoint chooserTopLeft;

    void information(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("information"), title, text});
    }
    void error(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("error"), title, text});
    }
    bool confirm(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({QStringLiteral("confirm"), title, text});
        const bool answer = !confirmAnswers.empty() && confirmAnswers.front();
        if (!confirmAnswers.empty()) confirmAnswers.pop_front();
        return answer;
    }
    std::optional<QString> chooseDirectory(QWidget*, const QString& prompt, const QString& start,
                                           const QPoint& topLeft) override {
        boxes.push_back({QStringLiteral("chooser"), prompt, start});
        chooserPrompt = prompt;
        chooserStart = start;
        chooserTopLeft = topLeft;
        std::optional<QString> answer;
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
        m_dialogs = scripted.get();
        m_previous = widgets::qt::Dialogs::install(std::move(scripted));
    }
    ~DialogScript() { widgets::qt::Dialogs::install(std::move(m_previous)); }
    ScriptedDialogs* operator->() { return m_dialogs; }
    ScriptedDialogs& operator*() { return *m_dialogs; }

  private:
    ScriptedDialogs* m_dialogs;
    std::unique_ptr<widgets::qt::Dialogs> m_previous;
};

}  // namespace kimset::test
