// A main window with the real engine (dummy outputs), scripted dialogs and an
// in-memory credential store, in a fresh home folder.
#pragma once

#include "app/rozodid.h"
#include "support/printers.h"
#include "app/vlc_api.h"
#include "playlist/playlist_item.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace rozodid::test {

class WindowTest : public ::testing::Test {
protected:
    TempHome home;
    ScriptedDialogs* dialogs = nullptr;  // owned by the window
    std::unique_ptr<Rozodid> w;

    void SetUp() override {
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs = d.get();
        w = std::make_unique<Rozodid>(std::move(d), std::make_unique<MemoryCredentialStore>());
    }
    void TearDown() override {
        if (w) w->player.stop();
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits on the event loop (so the tick runs) until `done` or `ms` pass.
    static bool wait_for(const std::function<bool()>& done, int ms = 8000) { return QTest::qWaitFor(done, ms); }

    PlayerState state() const { return w->player.state(); }
    bool wait_playing(int ms = 8000) {
        return wait_for([&] { return w->player.is_playing(); }, ms);
    }
    long long engine_time() const { return w->player.time(); }

    QStringList rows() const {
        QStringList out;
        for (int r = 0; r < w->playlist.list->count(); ++r) out << w->playlist.list->item(r)->text();
        return out;
    }
    QString row_path(int r) const { return static_cast<PlaylistItem*>(w->playlist.list->item(r))->path; }
    QList<int> bold_rows() const {
        QList<int> out;
        for (int r = 0; r < w->playlist.list->count(); ++r)
            if (w->playlist.list->item(r)->font().bold()) out << r;
        return out;
    }
    QString status() const { return w->statusBar()->currentMessage(); }
    // Name of the file playing on the player, from the title.
    QString title_name() const { return w->windowTitle().section(QString::fromUtf8(" — "), 1); }

    // Plays `row`, waits until it plays, then jumps close to its end.
    void play_to_near_end(int row) {
        w->play_index(row);
        ASSERT_TRUE(wait_playing());
        skip_to_near_end();
    }
    void skip_to_near_end() {
        ASSERT_TRUE(wait_for([&] { return w->player.length() > 0; }));
        const long long length = w->player.length();
        w->player.set_time(std::max(0LL, length - 300));
    }
};

}  // namespace rozodid::test
