// Every message box, question, file dialog and text prompt of the program goes
// through UserDialogs, so tests can script the user's answers. QtUserDialogs
// shows the real widgets. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace rozodid {

class UserDialogs {
public:
    enum class Icon { Information, Warning, Critical };

    virtual ~UserDialogs() = default;

    virtual void message(QWidget* parent, Icon icon, const QString& title, const QString& text) = 0;
    // Yes / No question; true for Yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // Empty list / empty text when cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString open_file(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) = 0;
    // `selected_filter` receives the filter the user picked (may be null).
    virtual QString save_file(QWidget* parent, const QString& title, const QString& path,
                              const QString& filter, QString* selected_filter) = 0;
    virtual QString existing_folder(QWidget* parent, const QString& title, const QString& dir) = 0;
    // A one-line text prompt; nothing when cancelled. `secret` hides what is typed.
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                        const QString& initial, bool secret) = 0;
    // Runs a dialog the program built (its own widgets); QDialog::Accepted or Rejected.
    virtual int exec(QDialog* dialog) = 0;
};

class QtUserDialogs : public UserDialogs {
public:
    void message(QWidget* parent, Icon icon, const QString& title, const QString& text) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                           const QString& filter) override;
    QString open_file(QWidget* parent, const QString& title, const QString& dir,
                      const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                      QString* selected_filter) override;
    QString existing_folder(QWidget* parent, const QString& title, const QString& dir) override;
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial, bool secret) override;
    int exec(QDialog* dialog) override;
};

}  // namespace rozodid
