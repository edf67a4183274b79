#!/usr/bin/python3
# The same update as `kimset-cli set` through Debian's python3-dbf, for the
# benchmark's comparison: acc_cmid of every record of TABLE becomes VALUE.
# Prints the seconds it took. It takes no lock, writes no journal and leaves
# the table's index as it was.
#
#   bench/python-dbf-set.py TABLE VALUE
import sys
import time

import dbf

path, value = sys.argv[1], int(sys.argv[2])
table = dbf.Table(path)
table.open(dbf.READ_WRITE)
start = time.time()
with table:
    for record in table:
        dbf.write(record, acc_cmid=value)
table.close()
print("%.2f" % (time.time() - start))
