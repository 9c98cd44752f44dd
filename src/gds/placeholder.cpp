// gds sources land here.
