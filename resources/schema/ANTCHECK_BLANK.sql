-- ANTCHECK_BLANK.MDB: template of a data set's ANTCHECK.MDB. Its MXquick stages the order-set
-- lines per diagnosis before the sets exist; the spelling of the names is the staging table's own.
-- Types as in PERSONALbak.mdb's MXquick.

CREATE TABLE MXquick (
  classID INTEGER,
  INSUcode TEXT(12),
  sCode TEXT(12),
  oCode TEXT(22),
  sName TEXT(255),
  defDose INTEGER,
  defUnit TEXT(20),
  dose INTEGER,             -- dose per use x 100, carried into the set's lines
  Unit TEXT(20),
  rate TEXT(20),
  route TEXT(10),
  days INTEGER,
  total CURRENCY,
  totalunit TEXT(20),
  addition INTEGER,
  cost CURRENCY,
  price CURRENCY,
  pertimeN INTEGER,
  perTimeU TEXT(20),
  mode INTEGER,
  status INTEGER,
  note MEMO,
  rateIndex FLOAT,
  DXname TEXT(255),         -- short name of the diagnosis the line belongs to
  SubSetNo INTEGER          -- set 1..8 within that diagnosis
);
