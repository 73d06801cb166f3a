// rosterview's start-up routine, as the program has it, that prints "frame" and quits once the
// list has painted for the first time with the persons in it.
#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "contactlistapp.h"

namespace
{
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QAbstractItemView *view)
        : m_view(view)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view->viewport() && event->type() == QEvent::Paint && m_view->model()->rowCount() > 0 && !m_done) {
            m_done = true;
            // Reported once this paint has been carried out.
            QTimer::singleShot(0, [] {
                std::printf("frame\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QAbstractItemView *m_view;
    bool m_done = false;
};
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ContactListApp window;
    auto *view = window.findChild<QAbstractItemView *>();
    if (!view) {
        std::fprintf(stderr, "rosterviewframe: no list in the window\n");
        return 1;
    }
    FirstPaint firstPaint(view);
    view->viewport()->installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
