/*
 * Builds the Remote page's controls and moves their values in and out of SettingValues, storing
 * nothing itself. ShowValues fills the controls and starts the password field afresh; Take writes
 * the controls back, hashing a password only when one was typed. In between, edits to the address,
 * the port or either TLS file run ShowWhere, which works out the page's URL and whether the
 * warning shows. The typed password and its hash are remembered between calls to Take, so reading
 * the page repeatedly gives the same result.
 */
#include "settings/forms/remote_page.h"

#include "platform/accessible_names.h"
#include "remote/remote_password.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kavio {

namespace {

// Returns the control it names, with its own type, so that creating and naming fit in one
// expression.
template <typename Control>
Control *Named(Control *control, const char *name)
{
    control->setObjectName(QLatin1String(name));
    return control;
}

// Takes the finished control, so each row has to create its field before its label.
QLabel *RowLabel(const QString &text, const char *name, QWidget *control, QWidget *parent)
{
    auto *label = Named(new QLabel(text, parent), name);
    LabelFor(label, control);
    return label;
}

}  // namespace

TRemotePage::TRemotePage(QWidget *parent) : QWidget(parent)
{
    auto *access = new QGroupBox(QStringLiteral(" Remote "), this);
    auto *accessLayout = new QFormLayout(access);
    cbRemoteEnabled = Named(new QCheckBox(QStringLiteral("Let a browser control Kavio"), access), "cbRemoteEnabled");
    accessLayout->addRow(cbRemoteEnabled);
    edtRemoteAddress = Named(new QLineEdit(access), "edtRemoteAddress");
    edtRemoteAddress->setPlaceholderText(QStringLiteral("127.0.0.1"));
    accessLayout->addRow(RowLabel(QStringLiteral("Listen on address"), "lblRemoteAddress", edtRemoteAddress, access),
                         edtRemoteAddress);
    lblRemoteWarning = Named(new QLabel(access), "lblRemoteWarning");
    lblRemoteWarning->setWordWrap(true);
    lblRemoteWarning->setText(QStringLiteral("Other machines can reach this address. Put Kavio behind a reverse "
                                             "proxy with TLS before you let them."));
    accessLayout->addRow(lblRemoteWarning);
    sbRemotePort = Named(new QSpinBox(access), "sbRemotePort");
    // The same bounds as RemotePort has in the settings table, so a port chosen here is accepted
    // when it is read back from the file.
    sbRemotePort->setRange(1, 65535);
    accessLayout->addRow(RowLabel(QStringLiteral("Port"), "lblRemotePort", sbRemotePort, access), sbRemotePort);
    edtRemotePassword = Named(new QLineEdit(access), "edtRemotePassword");
    edtRemotePassword->setEchoMode(QLineEdit::Password);
    accessLayout->addRow(RowLabel(QStringLiteral("Password"), "lblRemotePassword", edtRemotePassword, access),
                         edtRemotePassword);
    lblRemoteWhere = Named(new QLabel(access), "lblRemoteWhere");
    lblRemoteWhere->setTextInteractionFlags(Qt::TextSelectableByMouse);
    accessLayout->addRow(lblRemoteWhere);

    auto *tls = new QGroupBox(QStringLiteral(" TLS (both files, PEM) "), this);
    auto *tlsLayout = new QFormLayout(tls);
    edtRemoteCertificate = Named(new QLineEdit(tls), "edtRemoteCertificate");
    tlsLayout->addRow(RowLabel(QStringLiteral("Certificate file"), "lblRemoteCertificate", edtRemoteCertificate, tls),
                      edtRemoteCertificate);
    edtRemoteKey = Named(new QLineEdit(tls), "edtRemoteKey");
    tlsLayout->addRow(RowLabel(QStringLiteral("Key file"), "lblRemoteKey", edtRemoteKey, tls), edtRemoteKey);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(access);
    layout->addWidget(tls);
    layout->addStretch();
    // Connected only once all the controls exist, since ShowWhere reads several of them whichever
    // one changed. Nothing calls it here: the URL line and the warning get their first state from
    // ShowValues.
    for (QLineEdit *edit : {edtRemoteAddress, edtRemoteCertificate, edtRemoteKey})
        connect(edit, &QLineEdit::textChanged, this, &TRemotePage::ShowWhere);
    connect(sbRemotePort, &QSpinBox::valueChanged, this, &TRemotePage::ShowWhere);
}

void TRemotePage::ShowValues(const SettingValues &values)
{
    cbRemoteEnabled->setChecked(values.RemoteEnabled);
    edtRemoteAddress->setText(values.RemoteAddress);
    sbRemotePort->setValue(values.RemotePort);
    edtRemoteCertificate->setText(values.RemoteCertificate);
    edtRemoteKey->setText(values.RemoteKey);
    // Decides only which placeholder the empty field shows; the hash itself is not put into a
    // control.
    m_hasPassword = IsPasswordHash(values.RemotePasswordHash);
    edtRemotePassword->clear();
    // Each showing forgets the last typed password and its hash, so a password typed later is
    // hashed anew even if it is the same text.
    m_hashedText.clear();
    m_hash.clear();
    edtRemotePassword->setPlaceholderText(m_hasPassword ? QStringLiteral("set; type another to change it")
                                                        : QStringLiteral("none yet: the page shows nothing without one"));
    // The setters above signal only real changes, so filling in values equal to those already
    // shown would leave the line and the warning as they were without this call.
    ShowWhere();
}

// The caller has to pass values that already hold the password hash in force: with an empty
// password field that member is left as it came.
void TRemotePage::Take(SettingValues &values) const
{
    values.RemoteEnabled = cbRemoteEnabled->isChecked();
    // A blank address is taken as the loopback, the same reading ShowWhere gives it, so what is
    // shown and what is taken agree.
    values.RemoteAddress = edtRemoteAddress->text().trimmed().isEmpty() ? QStringLiteral("127.0.0.1")
                                                                        : edtRemoteAddress->text().trimmed();
    values.RemotePort = sbRemotePort->value();
    values.RemoteCertificate = edtRemoteCertificate->text().trimmed();
    values.RemoteKey = edtRemoteKey->text().trimmed();
    // Not trimmed, unlike the other fields: spaces are part of a password.
    const QString typed = edtRemotePassword->text();
    if (typed.isEmpty())
        return;
    // The hash is salted, so hashing one text twice would give two different hashes and look like
    // a changed setting. The hash is made again only when the text differs from the one hashed
    // last.
    if (typed != m_hashedText) {
        m_hash = HashPassword(typed);
        m_hashedText = typed;
    }
    values.RemotePasswordHash = m_hash;
}

// Works from the text as it stands, so it has to cope with half-typed addresses. Host names are
// not looked up: "localhost" is reported as not an address.
void TRemotePage::ShowWhere()
{
    const QString text = edtRemoteAddress->text().trimmed();
    const QHostAddress address(text.isEmpty() ? QStringLiteral("127.0.0.1") : text);
    // A null address is not a loopback either; without the first test the warning would show for
    // text that is no address at all.
    lblRemoteWarning->setVisible(!address.isNull() && !address.isLoopback());
    // Mirrors the group's title: one file alone still gives http. Only the fields are looked at,
    // not the files they name.
    const bool tls = !edtRemoteCertificate->text().trimmed().isEmpty() && !edtRemoteKey->text().trimmed().isEmpty();
    // The wildcard addresses mean every interface and are nothing a browser could open, so words
    // stand in for them. An IPv6 address goes in brackets to keep its colons apart from the
    // port's: ::1 with port 8080 reads [::1]:8080.
    const QString host = address.isNull() ? text
                         : address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6
                             ? QStringLiteral("this machine's name")
                         : address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                                                                : address.toString();
    lblRemoteWhere->setText(address.isNull() ? QStringLiteral("\"%1\" is not an address.").arg(text)
                                             : QStringLiteral("The page: %1://%2:%3/")
                                                   .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host)
                                                   .arg(sbRemotePort->value()));
}

}  // namespace kavio
