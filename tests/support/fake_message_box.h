#pragma once

#include "platform/message_box.h"
#include "support/service_in_place.h"

#include <QList>
#include <QString>
#include <QThread>

// Records every message instead of showing it, and answers with `answer`.
// Put in place for its lifetime.
class FakeMessageBox : public kavio::MessageBox {
public:
    struct Shown {
        QString text;
        Kind kind;
        Buttons buttons;
        QThread *thread;  // a box belongs on the window thread
    };

    bool Show(const QString &text, Kind kind, Buttons buttons, QWidget * = nullptr) override
    {
        shown.append({text, kind, buttons, QThread::currentThread()});
        return answers.isEmpty() ? answer : answers.takeFirst();
    }

    QList<Shown> shown;
    bool answer = false;
    // The answers to the next boxes, in turn, before `answer`.
    QList<bool> answers;

private:
    kavio::test::ServiceInPlace<kavio::MessageBox> m_inPlace{this};
};
