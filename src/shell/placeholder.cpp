// Shell sources land here.
