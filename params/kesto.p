; navServer's configuration. Parameters left out keep their defaults; any
; parameter can also be given on the command line as -<name> <value>.
Section Files
Map office.map
