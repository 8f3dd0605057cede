#pragma once
// The OK/Cancel row the studio's dialogs end with, in the studio's words.

#include <QString>

#include <functional>

class QDialog;
class QDialogButtonBox;

// A button row (object name "dialogButtons") owned by `dialog`, for the caller to place in its
// layout: the accepting button reads `okText`, the other "取消". Cancel rejects the dialog; OK
// accepts it, or runs `onOk` instead when given (a dialog that checks its input first and
// accepts itself).
QDialogButtonBox* addOkCancelRow(QDialog* dialog, const QString& okText, std::function<void()> onOk = {});
