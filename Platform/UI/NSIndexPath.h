// A row's place in a table: section and row, both from 0.
#pragma once

#include <QtGlobal>

struct NSIndexPath {
    int section = 0;
    int row = 0;
    static NSIndexPath indexPathForRow(int row, int section) { return NSIndexPath { section, row }; }
    bool operator==(const NSIndexPath &o) const { return section == o.section && row == o.row; }
    bool operator!=(const NSIndexPath &o) const { return !(*this == o); }
    bool operator<(const NSIndexPath &o) const
    {
        return section != o.section ? section < o.section : row < o.row;
    }
};
