#include "dupedialogapp.h"

#include <QTimer>

#include <iostream>

#include "mergedialog.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

DupeDialogApp::DupeDialogApp(QObject *owner)
    : m_dialog(new MergeDialog)
{
    if (PersonPluginManager::dataSourcePlugins().isEmpty()) {
        std::cerr << "dupedialog: no contact source was found (plug-ins are looked up in \"zelvo/datasource\" below the Qt plug-in "
                     "paths, QT_PLUGIN_PATH among them); the dialog will be empty."
                  << std::endl;
    }
    m_model = new PersonsModel(owner);
    m_timer = new QTimer(owner);
    m_timer->setInterval(s_settleMilliseconds);
    m_timer->setSingleShot(true);
    // Every first-load report and every insertion restarts the wait.
    connect(m_model, SIGNAL(modelInitialized(bool)), m_timer, SLOT(start()));
    connect(m_model, SIGNAL(rowsInserted(QModelIndex, int, int)), m_timer, SLOT(start()));
    connect(m_timer, &QTimer::timeout, this, &DupeDialogApp::openDialog, Qt::DirectConnection);
    // Sources that never report would otherwise leave the program without a window, for ever.
    m_timer->start();
}

DupeDialogApp::~DupeDialogApp() = default;

MergeDialog *DupeDialogApp::dialog() const
{
    return m_dialog.data();
}

PersonsModel *DupeDialogApp::model() const
{
    return m_model;
}

void DupeDialogApp::openDialog()
{
    if (m_opened) {
        return; // the dialog searches once; later insertions (the merges among them) change nothing
    }
    // A first load that pauses longer than the wait (a cold disk cache, a busy machine) would
    // hand the dialog some of the contacts; the end of the load restarts the wait. A model
    // without a row yet opens as before, so that sources that never report still get a window.
    if (!m_model->isInitialized() && m_model->rowCount() > 0) {
        return;
    }
    m_opened = true;
    m_timer->disconnect(this);
    m_dialog->setPersonsModel(m_model);
    m_dialog->show();
    Q_EMIT dialogOpened();
}
