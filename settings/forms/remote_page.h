#pragma once

#include "settings/settings.h"

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace kavio {

// The Options dialog's Remote page: whether a browser may control Kavio,
// the address and port it listens on, its password and its TLS files. The
// password is never shown nor kept: a password typed here becomes its
// salted hash when the dialog takes the values, and an empty field keeps
// the one set before. An address other than the loopback's gets a plain
// warning beside it.
class TRemotePage : public QWidget {
    Q_OBJECT
public:
    explicit TRemotePage(QWidget *parent = nullptr);

    QCheckBox *cbRemoteEnabled = nullptr;
    QLineEdit *edtRemoteAddress = nullptr;
    QLabel *lblRemoteWarning = nullptr;
    QSpinBox *sbRemotePort = nullptr;
    QLineEdit *edtRemotePassword = nullptr;
    QLineEdit *edtRemoteCertificate = nullptr;
    QLineEdit *edtRemoteKey = nullptr;
    QLabel *lblRemoteWhere = nullptr;

    void ShowValues(const SettingValues &values);
    // The page's values into values.
    void Take(SettingValues &values) const;

private:
    void ShowWhere();

    bool m_hasPassword = false;
    // The hash of the password typed, made once for the text typed.
    mutable QString m_hashedText;
    mutable QString m_hash;
};

}  // namespace kavio
