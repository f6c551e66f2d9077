((sort (algorithm MERGE-SORT) (qelta in))
 (output (qelta out (open-mode append)))
 (order-by (amount numeric) (id descending)))
