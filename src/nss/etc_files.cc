// Placeholder until the account file readers land.
