// Render sources land here.
