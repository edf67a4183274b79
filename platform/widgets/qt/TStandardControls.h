#pragma once
#include <QLabel>
#include <QLineEdit>

namespace kimset::widgets::qt {

// The plain controls of the window need nothing beyond Qt's own.
using TLabel = QLabel;
using TEdit = QLineEdit;

}  // namespace kimset::widgets::qt
