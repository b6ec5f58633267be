/*
 * Sets up the closing row of a study, dropping data it may hold.
 */
#include "PriorBottom.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Platform/UI/UIImageView.h"

PriorBottom::PriorBottom(UITableViewCellStyle style, const QString &reuseIdentifier)
    : PriorsCell(style, reuseIdentifier)
{
    // During the base constructor the virtual call reaches only PriorsCell::initView, so the
    // override is run here.
    initView();
}

void PriorBottom::initView()
{
    m_series.reset();
    m_study.reset();
    m_patient.reset();
    m_connection.reset();
    if (hasImageView()) imageView()->setImage(nullptr);
    PriorsCell::initView();
}
