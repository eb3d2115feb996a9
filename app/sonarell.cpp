#include "sonarell.h"

#include "ui_sonarell.h"

Sonarell::Sonarell(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::SonarellClass>())
{
    m_ui->setupUi(this);
}

Sonarell::~Sonarell() = default;

void Sonarell::fix()
{
}

void Sonarell::add()
{
}

void Sonarell::remove()
{
}
