#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class SonarellClass;
}

// The program's one window: the explanation line, the list of SWF files with
// their statuses, "Add...", "Remove", "Create Backup" and "Fix Audio".
//
// Its widgets come from the Designer form sonarell.ui and are children of the
// window; m_ui only holds pointers to them, by the object names of the form
// (listFiles, createBackup, ...). The window is a dialog so that Escape closes
// it like the title bar's close button does.
class Sonarell : public QDialog
{
    Q_OBJECT

public:
    // No parent and no flags are passed by the program: the dialog base then
    // makes a top-level window of dialog type.
    explicit Sonarell(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Sonarell() override;

public slots:
    // Connected to the "Fix Audio", "Add..." and "Remove" buttons.
    void fix();
    void add();
    void remove();

private:
    std::unique_ptr<Ui::SonarellClass> m_ui;
};
