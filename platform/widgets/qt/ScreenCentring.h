#pragma once
#include <QMargins>
#include <QObject>

class QWidget;

namespace kimset::widgets::qt {

// Keeps a window's whole frame, the window manager's decorations included,
// centred on its screen or on its work area, by the rule both windows share
// (WindowPlacement.h). The frame is known only once the window manager has
// framed the window, so the window is placed by its own size first and placed
// again once the frame is known; moving, maximising or minimising it is left
// alone.
class ScreenCentring : public QObject {
    Q_OBJECT
  public:
    enum class Area { Screen, WorkArea };

    // Centres `window` now and keeps it centred until its frame is known;
    // the helper belongs to the window.
    static void apply(QWidget* window, Area area = Area::Screen);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ScreenCentring(QWidget* window, Area area);
    void centre(const QMargins& frame);

    QWidget* m_window;
    Area m_area;
    QMargins m_frame;
};

}  // namespace kimset::widgets::qt
