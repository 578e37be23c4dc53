/*
 * Puts the program's prompts on screen as Qt's modal widgets. Most methods pass their arguments
 * straight to a static QMessageBox, QFileDialog or QInputDialog function and block until the user
 * closes it, while exec() runs a dialog the caller has built. The class keeps no state, so the
 * calls need no order among themselves.
 */
#include "app/user_dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace rozodid {

void QtUserDialogs::message(QWidget* parent, Icon icon, const QString& title, const QString& text) {
    switch (icon) {
    case Icon::Information: QMessageBox::information(parent, title, text); break;
    case Icon::Warning: QMessageBox::warning(parent, title, text); break;
    case Icon::Critical: QMessageBox::critical(parent, title, text); break;
    }
}

// Only a click on Yes gives true. Escape and the close button count as No, because No is the box's
// only rejecting button.
bool QtUserDialogs::question(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QStringList QtUserDialogs::open_files(QWidget* parent, const QString& title, const QString& dir,
                                      const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString QtUserDialogs::open_file(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtUserDialogs::save_file(QWidget* parent, const QString& title, const QString& path,
                                 const QString& filter, QString* selected_filter) {
    return QFileDialog::getSaveFileName(parent, title, path, filter, selected_filter);
}

QString QtUserDialogs::existing_folder(QWidget* parent, const QString& title, const QString& dir) {
    return QFileDialog::getExistingDirectory(parent, title, dir);
}

std::optional<QString> QtUserDialogs::text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& initial, bool secret) {
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, label,
                                                secret ? QLineEdit::Password : QLineEdit::Normal, initial, &ok);
    // The flag, not the text, tells a cancel from an answer: OK on an empty field returns an empty
    // string, Cancel returns nullopt.
    if (!ok) return std::nullopt;
    return value;
}

int QtUserDialogs::exec(QDialog* dialog) { return dialog->exec(); }

}  // namespace rozodid
