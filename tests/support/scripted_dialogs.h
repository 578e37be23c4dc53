// A UserDialogs whose answers a test queues in advance; every call is recorded.
// An unexpected call (nothing queued) fails the test and answers "cancel".
#pragma once

#include "app/user_dialogs.h"

#include <QDialog>
#include <QStringList>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace rozodid::test {

class ScriptedDialogs : public UserDialogs {
public:
    struct Call {
        QString kind;  // "message", "question", "open_files", ...
        QString title;
        QString text;  // message text, label, filter or start folder
        Icon icon = Icon::Information;
    };

    std::vector<Call> calls;
    std::deque<bool> questions;
    std::deque<QStringList> file_lists;
    std::deque<QString> files;  // open_file, save_file, existing_folder answers
    std::deque<QString> save_filters;
    std::deque<std::optional<QString>> texts;
    // Fills in a dialog the program built and returns Accepted or Rejected.
    std::deque<std::function<int(QDialog*)>> dialog_scripts;

    void message(QWidget*, Icon icon, const QString& title, const QString& text) override {
        calls.push_back({"message", title, text, icon});
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        calls.push_back({"question", title, text});
        return take(questions, false);
    }
    QStringList open_files(QWidget*, const QString& title, const QString& dir, const QString& filter) override {
        calls.push_back({"open_files", title, dir + "|" + filter});
        return take(file_lists, QStringList{});
    }
    QString open_file(QWidget*, const QString& title, const QString& dir, const QString& filter) override {
        calls.push_back({"open_file", title, dir + "|" + filter});
        return take(files, QString{});
    }
    QString save_file(QWidget*, const QString& title, const QString& path, const QString& filter,
                      QString* selected_filter) override {
        calls.push_back({"save_file", title, path + "|" + filter});
        if (selected_filter && !save_filters.empty()) {
            *selected_filter = save_filters.front();
            save_filters.pop_front();
        }
        return take(files, QString{});
    }
    QString existing_folder(QWidget*, const QString& title, const QString& dir) override {
        calls.push_back({"existing_folder", title, dir});
        return take(files, QString{});
    }
    std::optional<QString> text(QWidget*, const QString& title, const QString& label, const QString&,
                                bool) override {
        calls.push_back({"text", title, label});
        if (texts.empty()) {
            ADD_FAILURE() << "unexpected text prompt " << title.toStdString();
            return std::nullopt;
        }
        const bool answered = texts.front().has_value();
        const QString value = answered ? *texts.front() : QString();
        texts.pop_front();
        if (!answered) return std::nullopt;
        return value;
    }
    int exec(QDialog* dialog) override {
        calls.push_back({"exec", dialog->windowTitle(), {}});
        if (dialog_scripts.empty()) {
            ADD_FAILURE() << "unexpected dialog " << dialog->windowTitle().toStdString();
            return QDialog::Rejected;
        }
        auto script = dialog_scripts.front();
        dialog_scripts.pop_front();
        return script(dialog);
    }

    // Messages shown so far, as "title|text".
    QStringList messages() const {
        QStringList out;
        for (const Call& c : calls)
            if (c.kind == "message") out << c.title + "|" + c.text;
        return out;
    }

private:
    template <class Q, class T>
    T take(Q& queue, T fallback) {
        if (queue.empty()) {
            ADD_FAILURE() << "unexpected dialog call " << calls.back().kind.toStdString() << " "
                          << calls.back().title.toStdString();
            return fallback;
        }
        T v = queue.front();
        queue.pop_front();
        return v;
    }
};

}  // namespace rozodid::test
