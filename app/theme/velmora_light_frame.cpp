#include "theme/velmora_light_frame.h"

#include <QVBoxLayout>

namespace quelto {

VelmoraLightFrame::VelmoraLightFrame(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("velmoraLightFrame"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!m_child)
        m_child = new QWidget(this);  // an empty box when there is nothing to show
    layout->addWidget(m_child);
}

}  // namespace quelto
