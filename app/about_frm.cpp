#include "app/about_frm.h"

#include "core/app_title.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kavio {

TAboutFrm::TAboutFrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutFrm"));
    setWindowTitle(QStringLiteral("About Kavio"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(360, 362);

    lblQuillmere = new QLabel(QStringLiteral("Quillmere"), this);
    lblQuillmere->setObjectName(QStringLiteral("lblQuillmere"));
    lblQuillmere->setAlignment(Qt::AlignCenter);
    lblVersion = new QLabel(QString::fromLatin1(VersionLabel), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignRight);
    lblKavioHelp = new QLabel(QStringLiteral("Kavio Help"), this);
    lblKavioHelp->setObjectName(QStringLiteral("lblKavioHelp"));
    lblKavioHelp->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblVersion);
    layout->addStretch();
    layout->addWidget(lblQuillmere);
    layout->addWidget(lblKavioHelp);
}

}  // namespace kavio
