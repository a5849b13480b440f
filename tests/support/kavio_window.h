#pragma once

// The program's windows as the program makes them, offscreen, in the test
// program's throw-away home (window_test_main.cpp): each test starts with
// no kept list, no history and a settings file that holds only the
// downloads folder, a folder of its own. The test server is every
// download's proxy; boxes are answered by a fake.
#include "app/entry.h"
#include "app/main_frm.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_filter.h"
#include "downloads/list_store.h"
#include "history/download_history.h"
#include "settings/settings.h"

#include "fake_message_box.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Texts in failure messages as they read.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio::test {

class KavioWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ClearKeptFiles();
        SettingValues values;
        values.DownloadsFolder = Folder();
        Settings().StoreSome(values, Settings::DownloadsFolder);
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    }

    void TearDown() override
    {
        mainFrm.reset();
        ClearKeptFiles();
        qunsetenv("http_proxy");
    }

    static void ClearKeptFiles()
    {
        QFile::remove(ListStore::DefaultPath());
        QFile::remove(DownloadHistory::DefaultPath());
        // Through Qt's own settings, which keep what they read for the process.
        QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                       QStringLiteral("Kavio"));
        file.clear();
        file.sync();
    }

    // The windows as the program makes them, shown and active.
    void Start()
    {
        mainFrm = CreateWindows();
        mainFrm->show();
        QApplication::setActiveWindow(mainFrm.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrm.get()));
    }
    // Ends the windows as an exit does and makes them again.
    void Restart()
    {
        mainFrm.reset();
        Start();
    }

    // The downloads folder, with its separator.
    QString Folder() const { return dir.filePath(QStringLiteral("videos")) + QLatin1Char('/'); }
    TDownloaderTab &Tab() const { return mainFrm->DownloaderTab(); }
    DownloadListModel &List() const { return Tab().List(); }
    DownloadListFilter &Shown() const { return Tab().ShownList(); }
    DownloaderCommands &Commands() const { return Tab().Commands(); }
    DownloadItemPtr Item(int row) const { return List().Item(row); }
    template <typename Widget>
    Widget *Find(const char *name) const
    {
        auto *widget = mainFrm->findChild<Widget *>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QTableView *ListView() const { return Find<QTableView>("lvDownloader"); }
    QLineEdit *SearchField() const { return Find<QLineEdit>("edtFilter"); }

    // Runs the Add dialog with the fields filled and Add pressed.
    void AddByDialog(const QString &name, const QString &url)
    {
        TAddFrm *addFrm = Tab().AddFrm();
        QTimer::singleShot(0, addFrm, [=] {
            addFrm->edtVideoName->setText(name);
            addFrm->edtVideoURL->setText(url);
            addFrm->btnAdd->click();
        });
        Commands().btnAddClick();
    }
    // Selects the list's rows, wherever the view shows them.
    void Select(const QList<int> &rows)
    {
        ListView()->clearSelection();
        for (int row : rows)
            ListView()->selectionModel()->select(Shown().mapFromSource(List().index(row, 0)),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void StartRows(const QList<int> &rows)
    {
        Select(rows);
        Commands().btnDownloadClick();
    }
    // The names of the rows as the view shows them, top first.
    QStringList ShownNames() const
    {
        QStringList names;
        for (int row = 0; row < Shown().rowCount(); ++row)
            names << Shown().index(row, ColName).data().toString();
        return names;
    }
    QStringList ListNames() const
    {
        QStringList names;
        for (const DownloadItemPtr &item : List().Items())
            names << item->Name;
        return names;
    }
    // Lets a drag go over the list and drop there, as a browser or a file
    // manager would; true when the list took it.
    bool DropOnList(const QMimeData &data)
    {
        QWidget *surface = ListView()->viewport();
        const QPoint at = surface->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction;
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &enter);
        QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }

    bool Settles(const std::function<bool()> &condition, int ms = 60'000) { return QTest::qWaitFor(condition, ms); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto &m : messages->shown)
            texts << m.text;
        return texts;
    }

    QTemporaryDir dir;
    HttpTestServer server;
    std::unique_ptr<FakeMessageBox> messages = std::make_unique<FakeMessageBox>();
    std::unique_ptr<TMainFrm> mainFrm;
};

}  // namespace kavio::test
