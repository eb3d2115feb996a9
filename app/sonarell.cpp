#include "sonarell.h"

#include "ui_sonarell.h"

Sonarell::Sonarell(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::SonarellClass>())
{
    m_ui->setupUi(this);

    connect(m_ui->fix, &QPushButton::clicked, this, &Sonarell::fix);
    connect(m_ui->add, &QPushButton::clicked, this, &Sonarell::add);
    connect(m_ui->remove, &QPushButton::clicked, this, &Sonarell::remove);
}

Sonarell::~Sonarell() = default;

void Sonarell::fix()
{
    // The batch run over the listed files comes with the repair procedure.
}

void Sonarell::add()
{
    // Adding through the file dialog comes with the file list.
}

void Sonarell::remove()
{
    // Removing the selected rows comes with the file list.
}
