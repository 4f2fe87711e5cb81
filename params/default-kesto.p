; The defaults that clients can restore from the configuration service.
Section Files
Map office.map
