// process sources land here.
