// Placeholder until the colour-management stand-in lands.
