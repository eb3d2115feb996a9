#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class SonarellClass;
}

class Sonarell : public QDialog
{
    Q_OBJECT

public:
    explicit Sonarell(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Sonarell() override;

public slots:
    void fix();
    void add();
    void remove();

private:
    std::unique_ptr<Ui::SonarellClass> m_ui;
};
