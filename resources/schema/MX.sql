-- MX.mdb: the NHI order reference that the conversion reads (never writes). One row per NHI code.
-- Dates keep the NHI's own spellings per table, which the readers convert: OPD and Vaccine
-- Gregorian yyyymmdd, medicine ROC yyymmdd, material ROC yyy/mm/dd.
-- The price of OPD, medicine and material is text (the NHI lists carry it as text and the readers
-- take it as a decimal, 0 when it is none); Vaccine and QuitSmoke prices are currency.
-- Texts whose length the NHI lists do not bound (MEMONOTE) are MEMO.

CREATE TABLE OPD (
  INSUcode TEXT(12),
  CNAME TEXT(255),
  ENAME TEXT(255),
  price TEXT(20),
  StartDate TEXT(8),
  EndDate TEXT(8),
  INSUmark TEXT(20)
);

CREATE TABLE medicine (
  INSUcode TEXT(12),
  Cname TEXT(255),
  ENAME TEXT(255),
  price TEXT(20),
  DXTYPE TEXT(50),          -- dosage form, e.g. 錠劑, 注射劑
  oral TEXT(10),            -- oral-form code; "a1" is dispensed by the bottle
  content TEXT(255),
  complex TEXT(1),          -- "Y" compound preparation
  StartDate TEXT(7),
  EndDate TEXT(7),
  ATCcode TEXT(20)
);

CREATE TABLE material (
  INSUcode TEXT(12),
  Cname TEXT(255),
  OBJECTNAME TEXT(255),
  price TEXT(20),
  StartDate TEXT(9),
  EndDate TEXT(9),
  INSUmark TEXT(20)
);

CREATE TABLE Vaccine (
  INSUcode TEXT(12),
  Sname TEXT(255),
  ENAME TEXT(255),
  price CURRENCY,
  selfprice CURRENCY,
  DXtype TEXT(50),
  StartDate TEXT(8),
  MEMONOTE MEMO,            -- 流感疫苗 / 肺炎鏈球菌疫苗 put a vaccine in the first package group
  DXSALES TEXT(100),
  SPECIFICATION TEXT(100),
  SPEUNIT TEXT(20)
);

CREATE TABLE QuitSmoke (
  INSUcode TEXT(12),
  CNAME TEXT(255),
  ENAME TEXT(255),
  PRICE CURRENCY,
  content TEXT(255)
);
