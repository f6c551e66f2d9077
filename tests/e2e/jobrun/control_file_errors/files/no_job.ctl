# a job needs its name: every log record carries it
((step first (exec touch ran)))
