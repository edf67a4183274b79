#pragma once
#include <QLineEdit>

#include "platform/widgets/common/Looks.h"

class QToolButton;

namespace kimset::widgets::qt {

// A one-line field for a folder with a browse button at its right end. The
// button and F4 open the folder chooser; choosing fills the field, cancelling
// keeps it.
class TAdvDirectoryEdit : public QLineEdit {
    Q_OBJECT
  public:
    static constexpr int kButtonWidth = looks::kBrowseButtonWidth;
    static constexpr const char* kPrompt = looks::kBrowsePrompt;

    explicit TAdvDirectoryEdit(QWidget* parent = nullptr);

    QToolButton* browseButton() const { return m_button; }
    // Opens the folder chooser below the field.
    void browse();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QToolButton* m_button;
};

}  // namespace kimset::widgets::qt
