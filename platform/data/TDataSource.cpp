#include "platform/data/TDataSource.h"

#include <algorithm>

#include "platform/data/TADOQuery.h"

namespace kimset::data {

TDataSource::TDataSource(TADOQuery* dataSet) { setDataSet(dataSet); }

TDataSource::~TDataSource() { setDataSet(nullptr); }

void TDataSource::setDataSet(TADOQuery* dataSet) {
    if (m_dataSet == dataSet) return;
    if (m_dataSet) m_dataSet->removeDataSource(this);
    m_dataSet = dataSet;
    if (m_dataSet) m_dataSet->addDataSource(this);
    dataSetChanged(m_dataSet && m_dataSet->active() ? DataSetEvent::Opened : DataSetEvent::Closed,
                   -1);
}

int TDataSource::addListener(Listener listener) {
    m_listeners.emplace_back(m_nextId, std::move(listener));
    return m_nextId++;
}

void TDataSource::removeListener(int id) {
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [id](const auto& entry) { return entry.first == id; }),
                      m_listeners.end());
}

void TDataSource::dataSetChanged(DataSetEvent event, int row) {
    if (!m_enabled) return;
    for (const auto& entry : std::vector(m_listeners)) entry.second(event, row);
}

}  // namespace kimset::data
