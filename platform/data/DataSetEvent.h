#pragma once

namespace kimset::data {

// What changed in a data set, as its data sources pass it on to their views.
enum class DataSetEvent {
    Opened,                // new rows and fields
    Closed,                // no rows, no fields
    RowChanged,            // the values of one row
    RowAboutToBeInserted,  // a row is about to be added at `row`
    RowInserted,           // ... and now it is there
    RowAboutToBeRemoved,   // the row at `row` is about to go
    RowRemoved,            // ... and now it is gone
    StateChanged,          // browse, edit or insert
    CurrentChanged         // another row is current
};

}  // namespace kimset::data
