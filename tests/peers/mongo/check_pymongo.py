#!/usr/bin/python3
"""Checks the scripted MongoDB peer against a second real client, Debian's pymongo.

    check_pymongo.py PORT USER PASSWORD

Logs in with SCRAM-SHA-256, writes, reads through a cursor, runs a transaction that is rolled back
and one that is committed; exits 0 when every answer is what a server gives.
"""
import sys

import pymongo


def main():
    port, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    client = pymongo.MongoClient(f"mongodb://{user}:{password}@127.0.0.1:{port}/?replicaSet=rs0",
                                 serverSelectionTimeoutMS=5000)
    db = client.check
    assert db.command("ping")["ok"] == 1
    db.c.insert_many([{"n": i} for i in range(250)])
    assert len(list(db.c.find().batch_size(40))) == 250
    assert db.c.count_documents({"n": {"$gte": 200}}) == 50
    assert db.c.update_many({"n": {"$lt": 10}}, {"$set": {"low": True}}).modified_count == 10
    with client.start_session() as session:
        with session.start_transaction():
            db.c.insert_one({"n": -1}, session=session)
            session.abort_transaction()
        session.with_transaction(lambda s: db.c.insert_one({"n": -2}, session=s))
    assert db.c.count_documents({"n": -1}) == 0
    assert db.c.count_documents({"n": -2}) == 1
    assert client.list_database_names() == ["check"]
    try:
        pymongo.MongoClient(f"mongodb://{user}:wrong@127.0.0.1:{port}/?directConnection=true",
                            serverSelectionTimeoutMS=3000).check.command("ping")
        raise AssertionError("a wrong password logged in")
    except pymongo.errors.OperationFailure as error:
        assert error.code == 18
    print("pymongo: the peer answers as a server does")


if __name__ == "__main__":
    main()
