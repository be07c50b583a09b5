-- The sample database offered to new users: a small bookshop with customers, authors, books and
-- orders. Generated deterministically (no random()), so every build produces the same rows.
PRAGMA foreign_keys = ON;
PRAGMA page_size = 4096;

CREATE TABLE authors (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  country TEXT NOT NULL,
  born_year INTEGER
);

CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);

CREATE TABLE books (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  author_id INTEGER NOT NULL REFERENCES authors(id),
  category_id INTEGER NOT NULL REFERENCES categories(id),
  published_year INTEGER NOT NULL,
  price_cents INTEGER NOT NULL CHECK (price_cents > 0),
  stock INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX idx_books_author ON books(author_id);
CREATE INDEX idx_books_category ON books(category_id);

CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  city TEXT NOT NULL,
  joined_on TEXT NOT NULL
);
CREATE INDEX idx_customers_city ON customers(city);

CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  ordered_at TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'shipped', 'delivered', 'cancelled'))
);
CREATE INDEX idx_orders_customer ON orders(customer_id);
CREATE INDEX idx_orders_ordered_at ON orders(ordered_at);

CREATE TABLE order_items (
  order_id INTEGER NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id),
  quantity INTEGER NOT NULL CHECK (quantity > 0),
  unit_price_cents INTEGER NOT NULL,
  PRIMARY KEY (order_id, book_id)
);
CREATE INDEX idx_order_items_book ON order_items(book_id);

BEGIN;

INSERT INTO categories (id, name) VALUES
  (1, 'Fiction'), (2, 'Mystery'), (3, 'Science'), (4, 'History'), (5, 'Poetry'),
  (6, 'Travel'), (7, 'Cooking'), (8, 'Children'), (9, 'Biography'), (10, 'Technology');

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120),
first(k, v) AS (VALUES (0, 'Ada'), (1, 'Bruno'), (2, 'Chiara'), (3, 'Dmitri'), (4, 'Elena'), (5, 'Farid'),
                       (6, 'Greta'), (7, 'Hiro'), (8, 'Ines'), (9, 'Jonas'), (10, 'Kavya'), (11, 'Lars')),
last(k, v) AS (VALUES (0, 'Moreau'), (1, 'Okafor'), (2, 'Petrov'), (3, 'Quinn'), (4, 'Rossi'), (5, 'Sato'),
                      (6, 'Tanaka'), (7, 'Ulloa'), (8, 'Varga'), (9, 'Weber')),
country(k, v) AS (VALUES (0, 'France'), (1, 'Nigeria'), (2, 'Russia'), (3, 'Ireland'), (4, 'Italy'),
                         (5, 'Japan'), (6, 'Chile'), (7, 'Hungary'), (8, 'Germany'), (9, 'India'))
INSERT INTO authors (id, name, country, born_year)
SELECT i, f.v || ' ' || l.v, c.v, CASE WHEN i % 9 = 0 THEN NULL ELSE 1920 + (i * 7) % 80 END
FROM n
JOIN first f ON f.k = i % 12
JOIN last l ON l.k = (i / 12) % 10
JOIN country c ON c.k = (i * 3) % 10;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600),
adj(k, v) AS (VALUES (0, 'Silent'), (1, 'Hidden'), (2, 'Last'), (3, 'Golden'), (4, 'Broken'), (5, 'Northern'),
                     (6, 'Quiet'), (7, 'Distant'), (8, 'Little'), (9, 'Winter'), (10, 'Burning'), (11, 'Paper')),
noun(k, v) AS (VALUES (0, 'River'), (1, 'Garden'), (2, 'Atlas'), (3, 'Lantern'), (4, 'Harbour'), (5, 'Orchard'),
                      (6, 'Engine'), (7, 'Library'), (8, 'Mountain'), (9, 'Kitchen'), (10, 'Voyage'), (11, 'Empire'),
                      (12, 'Circuit'))
INSERT INTO books (id, title, author_id, category_id, published_year, price_cents, stock)
SELECT i,
       'The ' || a.v || ' ' || o.v || CASE WHEN i > 156 THEN ' ' || (i / 156 + 1) ELSE '' END,
       1 + (i * 37) % 120,
       1 + (i * 13) % 10,
       1950 + (i * 11) % 75,
       499 + (i * 173) % 3500,
       (i * 29) % 60
FROM n
JOIN adj a ON a.k = i % 12
JOIN noun o ON o.k = (i / 12) % 13;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800),
first(k, v) AS (VALUES (0, 'Amelia'), (1, 'Ben'), (2, 'Clara'), (3, 'Daniel'), (4, 'Emma'), (5, 'Felix'),
                       (6, 'Grace'), (7, 'Henry'), (8, 'Isla'), (9, 'Jack'), (10, 'Lena'), (11, 'Max'),
                       (12, 'Nora'), (13, 'Oscar'), (14, 'Paula'), (15, 'Ravi')),
last(k, v) AS (VALUES (0, 'Anderson'), (1, 'Brown'), (2, 'Costa'), (3, 'Dubois'), (4, 'Evans'), (5, 'Fischer'),
                      (6, 'Garcia'), (7, 'Hansen'), (8, 'Ivanova'), (9, 'Jensen'), (10, 'Kim'), (11, 'Lopez')),
city(k, v) AS (VALUES (0, 'Lisbon'), (1, 'Oslo'), (2, 'Vienna'), (3, 'Dublin'), (4, 'Porto'), (5, 'Krakow'),
                      (6, 'Lyon'), (7, 'Turin'), (8, 'Ghent'), (9, 'Tallinn'))
INSERT INTO customers (id, first_name, last_name, email, city, joined_on)
SELECT i, f.v, l.v, lower(f.v) || '.' || lower(l.v) || '.' || i || '@example.com', c.v,
       date('2019-01-01', '+' || ((i * 17) % 1800) || ' days')
FROM n
JOIN first f ON f.k = i % 16
JOIN last l ON l.k = (i / 16) % 12
JOIN city c ON c.k = (i * 7) % 10;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO orders (id, customer_id, ordered_at, status)
SELECT i, 1 + (i * 53) % 800,
       datetime('2021-01-01 08:00:00', '+' || ((i * 37) % 1400) || ' days', '+' || ((i * 419) % 43200) || ' seconds'),
       CASE WHEN i % 23 = 0 THEN 'cancelled' WHEN i > 1950 THEN 'pending' WHEN i % 3 = 0 THEN 'shipped' ELSE 'delivered' END
FROM n;

WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000),
line(j) AS (VALUES (0), (1), (2))
INSERT INTO order_items (order_id, book_id, quantity, unit_price_cents)
SELECT n.i, 1 + (n.i * 31 + line.j * 211) % 600, 1 + (n.i + line.j) % 3, b.price_cents
FROM n
JOIN line ON line.j <= n.i % 3
JOIN books b ON b.id = 1 + (n.i * 31 + line.j * 211) % 600;

COMMIT;

CREATE VIEW order_totals AS
SELECT o.id AS order_id,
       c.first_name || ' ' || c.last_name AS customer,
       o.ordered_at,
       o.status,
       SUM(i.quantity) AS items,
       SUM(i.quantity * i.unit_price_cents) / 100.0 AS total
FROM orders o
JOIN customers c ON c.id = o.customer_id
JOIN order_items i ON i.order_id = o.id
GROUP BY o.id;

CREATE VIEW best_sellers AS
SELECT b.id AS book_id, b.title, a.name AS author, SUM(i.quantity) AS copies_sold
FROM order_items i
JOIN orders o ON o.id = i.order_id AND o.status != 'cancelled'
JOIN books b ON b.id = i.book_id
JOIN authors a ON a.id = b.author_id
GROUP BY b.id
ORDER BY copies_sold DESC;

ANALYZE;
VACUUM;
