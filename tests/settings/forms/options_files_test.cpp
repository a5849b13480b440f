// The Options dialog's Files page: the name template, the subtitles and what
// goes into the video, stored by OK and read back from the settings file; a
// template or languages that are none keep the dialog open and store nothing.
#include "settings/forms/options_frm.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

namespace kavio {
namespace {

// Runs one dialog over one Settings object through two refused inputs and then one accepted input.
// In each round a queued call fills in the fields and presses OK while the dialog's modal loop
// runs. What got stored is then read through a new Settings object. The order of the cases
// matters: the refused ones expect the default template still in the store, so they must come
// before the one that stores its own.
TEST(OptionsFiles, ThePageStoresItsChoicesAndRefusesWhatIsNone)
{
    FakeMessageBox messages;
    Settings settings;
    EXPECT_EQ(settings.Values().NameTemplate, QStringLiteral("{title}"));
    EXPECT_TRUE(settings.Values().SubtitleLanguages.isEmpty());
    // The dialog is built directly over the settings with a single skin name, so no main window is
    // needed.
    TOptionsFrm options(settings, {QStringLiteral("Light Windows")});
    const int filesPage = options.PageControl->count() - 1;
    ASSERT_EQ(options.PageControl->tabText(filesPage).trimmed(), QStringLiteral("Files"));

    struct Case {
        const char *name;
        QString nameTemplate;
        QString languages;
        QString refusal;
    };
    // The first template fails on {views}, which is not among the five fields the message lists.
    // The second case has a sound template, so only the semicolon in "en;rm" can cause its
    // refusal.
    const Case cases[] = {
        {"a field that is none", QStringLiteral("{title} {views}"), QString(),
         QStringLiteral("the name template has no field {views}: it takes {title}, {id}, {site}, {date} and {height}")},
        {"languages that are none", QStringLiteral("{title}"), QStringLiteral("en;rm"),
         QStringLiteral("The subtitle languages are codes such as en,de, or all, not \"en;rm\"")},
        {"sound choices", QStringLiteral("{site} - {title} [{height}]"), QStringLiteral(" en , de "), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake box lives across the cases, so without this the second refusal would count two
        // messages.
        messages.shown.clear();
        bool done = false;
        // Queued before ExecOnPage() blocks, so that it runs inside the modal loop. A refused OK
        // leaves the dialog visible, and the Cancel at the end is then what lets ExecOnPage()
        // return.
        QTimer::singleShot(0, &options, [&] {
            options.edtNameTemplate->setText(c.nameTemplate);
            options.edtSubtitleLanguages->setText(c.languages);
            options.cbSubtitlesIn->setCurrentIndex(1);
            options.cbAutoCaptions->setChecked(true);
            options.cbEmbedMetadata->setChecked(true);
            options.cbEmbedChapters->setChecked(true);
            options.cbSponsorSegments->setCurrentIndex(2);
            options.btnOkClick();
            done = !options.isVisible();
            if (!done)
                options.btnCancelClick();
        });
        // Opens on page 0, so that finding the Files page current after a refusal shows that the
        // refusal turned to it.
        options.ExecOnPage(0);
        if (!c.refusal.isEmpty()) {
            EXPECT_FALSE(done);
            ASSERT_EQ(messages.shown.size(), 1);
            EXPECT_EQ(messages.shown[0].text, c.refusal);
            EXPECT_EQ(options.PageControl->currentIndex(), filesPage);
            EXPECT_EQ(Settings().Values().NameTemplate, QStringLiteral("{title}"));
            continue;
        }
        EXPECT_TRUE(done);
        EXPECT_TRUE(messages.shown.isEmpty());
        // What the file holds now, as the next start reads it.
        const SettingValues stored = Settings().Values();
        EXPECT_EQ(stored.NameTemplate, c.nameTemplate);
        // Typed as " en , de ": the spaces around the codes are dropped before storing.
        EXPECT_EQ(stored.SubtitleLanguages, QStringLiteral("en,de"));
        EXPECT_TRUE(stored.AutomaticCaptions);
        // Entry 1 of the subtitles box means not embedded.
        EXPECT_FALSE(stored.EmbedSubtitles);
        EXPECT_TRUE(stored.EmbedMetadata);
        // The thumbnail is the one embedding choice the case leaves alone, so it must not be
        // switched on along with its neighbours.
        EXPECT_FALSE(stored.EmbedThumbnail);
        EXPECT_TRUE(stored.EmbedChapters);
        EXPECT_EQ(stored.SponsorSegments, 2);
    }
}

}  // namespace
}  // namespace kavio
