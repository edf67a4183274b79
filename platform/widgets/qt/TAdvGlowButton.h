#pragma once
#include <QAbstractButton>
#include <QColor>

namespace kimset::widgets::qt {

// A flat push button with rounded corners in three looks: normal, under the
// mouse, pressed. It never takes the focus, so clicking it leaves the focus
// where it was.
class TAdvGlowButton : public QAbstractButton {
    Q_OBJECT
  public:
    struct Look {
        QColor face, border, text;
    };
    explicit TAdvGlowButton(QWidget* parent = nullptr);

    static const Look kNormal, kHot, kDown;
    const Look& currentLook() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace kimset::widgets::qt
