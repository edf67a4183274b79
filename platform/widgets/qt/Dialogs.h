#pragma once
#include <QPoint>
#include <QString>

#include "platform/widgets/common/DialogSeam.h"

class QWidget;

namespace kimset::widgets {

// The Qt window's boxes: centred on the screen's work area, plain buttons,
// the text never read as markup; the chooser Qt's own, without a button for
// new folders.
template <>
std::unique_ptr<DialogSeam<QWidget*, QString, QPoint>>
DialogSeam<QWidget*, QString, QPoint>::systemDialogs();

namespace qt {
using Dialogs = DialogSeam<QWidget*, QString, QPoint>;
}  // namespace qt

}  // namespace kimset::widgets
