/* The output the partition_file end-to-end job run is expected to produce. */
c
