#pragma once
#include <functional>
#include <vector>

#include "platform/data/DataSetEvent.h"

namespace kimset::data {

class TADOQuery;

// Links a data set to the views that show it, passing on every change.
class TDataSource {
  public:
    using Listener = std::function<void(DataSetEvent event, int row)>;

    explicit TDataSource(TADOQuery* dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TADOQuery* dataSet() const { return m_dataSet; }
    void setDataSet(TADOQuery* dataSet);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Typing into a view starts an edit of the current row.
    bool autoEdit() const { return m_autoEdit; }
    void setAutoEdit(bool autoEdit) { m_autoEdit = autoEdit; }

    // Returns an id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);

  private:
    friend class TADOQuery;
    void dataSetChanged(DataSetEvent event, int row);

    TADOQuery* m_dataSet = nullptr;
    bool m_enabled = true;
    bool m_autoEdit = true;
    int m_nextId = 0;
    std::vector<std::pair<int, Listener>> m_listeners;
};

}  // namespace kimset::data
